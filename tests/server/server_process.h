#pragma once

// The real `moranda-server` program run by the tests: its commands, and `serve` on a free port.

#include "core/json.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace moranda::test {

inline const char* serverProgram() { return MORANDA_SERVER_BIN; }

// Starts the program with `args`; its standard output comes through `outFd`, its errors through `errFd` when
// given, else they go to the test's.
inline pid_t spawn(const std::vector<std::string>& args, int& outFd, int* errFd = nullptr)
{
    std::vector<std::string> all { serverProgram() };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    int errs[2] = { -1, -1 };
    if (pipe(fds) != 0 || (errFd && pipe(errs) != 0))
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (errFd) {
            dup2(errs[1], STDERR_FILENO);
            close(errs[0]);
            close(errs[1]);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    outFd = fds[0];
    if (errFd) {
        close(errs[1]);
        *errFd = errs[0];
    }
    return pid;
}

struct CommandResult {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// Runs a command of the program to its end.
inline CommandResult runCommand(const std::vector<std::string>& args)
{
    int fd = -1;
    int errFd = -1;
    pid_t pid = spawn(args, fd, &errFd);
    CommandResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    for (ssize_t n; (n = read(errFd, buffer, sizeof buffer)) > 0;)
        result.errors.append(buffer, static_cast<std::size_t>(n));
    close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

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

// `moranda-server serve` on a free port of 127.0.0.1, stopped by SIGTERM when the object goes.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& storeArgs, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args { "serve", "--listen", "127.0.0.1:0" };
        args.insert(args.end(), storeArgs.begin(), storeArgs.end());
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = spawn(args, m_out);
        std::string line;
        char c;
        while (read(m_out, &c, 1) == 1 && c != '\n')
            line += c;
        std::smatch m;
        if (!std::regex_match(line, m, std::regex("Serveur Moranda à l'écoute sur http://127\\.0\\.0\\.1:([0-9]+)"))) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            close(m_out);
            throw std::runtime_error("le serveur n'a pas annoncé son adresse : « " + line + " »");
        }
        m_port = std::stoi(m[1]);
    }
    ~ServerProcess()
    {
        if (m_pid > 0)
            stop(SIGTERM);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return m_port; }

    // Sends the signal and returns the exit code once the program has ended (-1 when it had to be killed).
    int stop(int signal)
    {
        kill(m_pid, signal);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            status = -1;
        }
        close(m_out);
        m_pid = -1;
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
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
