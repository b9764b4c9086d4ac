#pragma once

// The real `moranda-server` program run by the tests: its commands, `serve` on a free port, and a workstation
// talking to it.

#include "core/json.h"
#include "tests/support/programs.h"

#include <httplib.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace moranda::test {

inline const char* serverProgram() { return MORANDA_SERVER_BIN; }

// Runs a command of the program to its end.
inline ProgramOutput runCommand(const std::vector<std::string>& args) { return runProgram(serverProgram(), args); }

struct CreatedSchool {
    std::string id;
    std::string key;
    std::string setupCode;
};

// `school add`, read back from what it prints.
inline CreatedSchool addSchool(const std::vector<std::string>& storeArgs, const std::string& name)
{
    std::vector<std::string> args { "school", "add", "--name", name };
    args.insert(args.end(), storeArgs.begin(), storeArgs.end());
    auto result = runCommand(args);
    if (result.exitCode != 0)
        throw std::runtime_error("school add a échoué : " + result.output);
    std::smatch m;
    CreatedSchool school;
    if (std::regex_search(result.output, m, std::regex(R"(\(([0-9a-f-]{36})\))")))
        school.id = m[1];
    if (std::regex_search(result.output, m, std::regex("Clé de l'établissement : (\\S+)")))
        school.key = m[1];
    if (std::regex_search(result.output, m, std::regex("Code de configuration : (\\S+)")))
        school.setupCode = m[1];
    if (school.id.empty() || school.key.empty() || school.setupCode.empty())
        throw std::runtime_error("sortie de school add inattendue : " + result.output);
    return school;
}

// `moranda-server serve` on a free port of 127.0.0.1 with the store's options and any others, stopped by
// SIGTERM when the object goes.
class ServerProcess : public ServerProgram {
public:
    explicit ServerProcess(const std::vector<std::string>& storeArgs, const std::vector<std::string>& extra = {})
        : ServerProgram(serverProgram(), joined(storeArgs, extra))
    {
    }

private:
    static std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second)
    {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }
};

struct Reply {
    int status = 0;
    Json body;
    std::size_t bytes = 0;
};

// A workstation talking to one server: the version and key headers of the sync requests.
class SyncClient {
public:
    SyncClient(int port, std::string key, std::string version = "1.7.1")
        : m_client("127.0.0.1", port)
        , m_key(std::move(key))
        , m_version(std::move(version))
    {
        m_client.set_read_timeout(std::chrono::seconds(60));
        m_client.set_write_timeout(std::chrono::seconds(60));
    }

    Reply post(const std::string& path, const std::string& body)
    {
        return reply(m_client.Post(path, headers(), body, "application/json"));
    }
    Reply postJson(const std::string& path, const Json& body) { return post(path, body.dump()); }
    Reply get(const std::string& path) { return reply(m_client.Get(path, headers())); }

    void setKey(std::string key) { m_key = std::move(key); }
    void setVersion(std::optional<std::string> version) { m_version = std::move(version); }

private:
    httplib::Headers headers() const
    {
        httplib::Headers h;
        if (m_version)
            h.emplace("X-Moranda-Version", *m_version);
        if (!m_key.empty())
            h.emplace("X-School-Key", m_key);
        return h;
    }

    static Reply reply(const httplib::Result& result)
    {
        if (!result)
            throw std::runtime_error("pas de réponse du serveur : " + httplib::to_string(result.error()));
        Reply r { result->status, Json(), result->body.size() };
        r.body = Json::parse(result->body, nullptr, false);
        return r;
    }

    httplib::Client m_client;
    std::string m_key;
    std::optional<std::string> m_version;
};

}
