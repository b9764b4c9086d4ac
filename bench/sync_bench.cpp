// `moranda-bench sync`: a real school server (the `moranda-server` beside this program) and workstations
// talking to it: the push of a large school, the first download of that school onto an empty workstation,
// and how many idle watchers one server instance holds.

#include "bench/bench.h"
#include "tests/support/programs.h"

#include "core/clock.h"
#include "core/device.h"
#include "core/random.h"
#include "core/store.h"
#include "core/write_path.h"
#include "sync/sync_engine.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace moranda::bench {

namespace {

    namespace fs = std::filesystem;

    double since(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;

    // The schools of a group the watchers are spread over.
    constexpr int kGroupSchools = 50;

    // The resident memory of a process, in KiB.
    long residentKb(pid_t pid)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        throw std::runtime_error("VmRSS introuvable pour le processus " + std::to_string(pid));
    }

    // Waits until the process has used no processor time for half a second (at most half a minute): the
    // measures that follow see it at rest.
    void waitUntilIdle(pid_t pid)
    {
        auto ticks = [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            // After the command's closing parenthesis: state is field 3, utime and stime fields 14 and 15.
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string field;
            long long total = 0;
            for (int i = 3; i <= 15 && fields >> field; ++i)
                if (i >= 14)
                    total += std::stoll(field);
            return total;
        };
        auto start = std::chrono::steady_clock::now();
        for (long long last = ticks(); since(start) < 30;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            long long now = ticks();
            if (now - last <= 1)
                return;
            last = now;
        }
    }

    // The median time of twenty one-row pushes, in ms, on one connection opened beforehand: what the server
    // takes to answer, without the connection set-up (which, with thousands of connections from this same
    // machine to the same port, is the kernel's search for a free local port, not the server's work). Asio
    // rather than httplib: this process's descriptors go past what select() can watch.
    double medianPushMs(int port, const std::string& key)
    {
        static int pushed = 0;
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        // As the workstation's own client: a request leaves without waiting for an acknowledgement.
        stream.socket().set_option(asio::ip::tcp::no_delay(true));
        beast::flat_buffer buffer;
        std::vector<double> times;
        for (int i = 0; i < 20; ++i, ++pushed) {
            std::string id = "mesure-" + std::to_string(pushed);
            Json body { { "deviceId", "poste-mesure" },
                { "changes",
                    Json::array({ { { "table", "subjects" }, { "key", id },
                        { "data", { { "id", id }, { "name", "Matière mesurée" }, { "order", 1 }, { "short", "MM" } } },
                        { "version", 1 }, { "baseVersion", 0 }, { "updatedAt", "2026-12-15T10:00:00.000Z" } } }) } };
            http::request<http::string_body> request { http::verb::post, "/api/sync/push", 11 };
            request.set(http::field::host, "127.0.0.1");
            request.set(http::field::content_type, "application/json");
            request.set("X-School-Key", key);
            request.set("X-Moranda-Version", "1.7.1");
            request.body() = body.dump();
            request.prepare_payload();
            http::response<http::string_body> response;
            auto start = std::chrono::steady_clock::now();
            http::write(stream, request);
            http::read(stream, buffer, response);
            times.push_back(since(start) * 1000);
            if (response.result_int() != 200)
                throw std::runtime_error("envoi de mesure refusé : " + response.body());
        }
        std::sort(times.begin(), times.end());
        return (times[9] + times[10]) / 2;
    }

    struct WatchTally {
        std::atomic<int> sent { 0 }, answered { 0 }, refused { 0 };
    };

    // One watch as a workstation opens it, on a connection of its own; counted once sent, then once answered
    // (or refused: not connected, not sent, cut, or answered otherwise than 200).
    asio::awaitable<void> watchOnce(
        asio::io_context& io, int port, std::string key, std::string target, WatchTally& tally)
    {
        beast::tcp_stream stream(io);
        boost::system::error_code error;
        auto redirect = asio::redirect_error(asio::use_awaitable, error);
        co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                          static_cast<unsigned short>(port)),
            redirect);
        http::request<http::empty_body> request { http::verb::get, target, 11 };
        request.set(http::field::host, "127.0.0.1");
        request.set("X-School-Key", key);
        request.set("X-Moranda-Version", "1.7.1");
        if (!error)
            co_await http::async_write(stream, request, redirect);
        if (error) {
            ++tally.refused;
            co_return;
        }
        ++tally.sent;
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        co_await http::async_read(stream, buffer, response, redirect);
        ++(error || response.result_int() != 200 ? tally.refused : tally.answered);
    }

    // The bench holds as many connections as the server: its soft limit goes up to the hard one.
    void raiseOpenFileLimit()
    {
        rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }

    struct Station {
        SystemClock realClock;
        AppClock clock { realClock };
        SecureRandom random;
        Store store;
        SyncEngine engine { store };

        Station(const fs::path& folder, const std::string& url, const std::string& key)
            : store((folder / "moranda-default.sqlite").string(), clock, random)
        {
            followDevice(store);
            updateDevice(store, { { "serverUrl", url }, { "syncKey", key } });
        }
    };

    void run(int rows, int watchers)
    {
        raiseOpenFileLimit();
        fs::path self = fs::canonical("/proc/self/exe");
        fs::path program = self.parent_path() / "moranda-server";
        fs::path folder = fs::temp_directory_path() / ("moranda-bench-sync-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "serveur");
        std::vector<std::string> data { "--data-dir", (folder / "serveur").string() };

        std::vector<std::string> add { "school", "add", "--name", "École de mesure" };
        add.insert(add.end(), data.begin(), data.end());
        std::smatch m;
        std::string created = runProgram(program, add).output;
        if (!std::regex_search(created, m, std::regex("Clé de l'établissement : (\\S+)")))
            throw std::runtime_error("school add : " + created);
        std::string key = m[1];

        // Watches outlast the measure: the stop at its end answers them.
        std::vector<std::string> serve { "--watch-seconds", "600" };
        serve.insert(serve.end(), data.begin(), data.end());
        ServerProgram serverProgram(program, serve);
        const pid_t server = serverProgram.pid();
        const int port = serverProgram.port();
        std::string url = "http://127.0.0.1:" + std::to_string(port);

        {
            fs::create_directories(folder / "a");
            Station first(folder / "a", url, key);
            Context ctx { first.store, Actor { "bench", "M. Bench", "directeur" } };
            auto start = std::chrono::steady_clock::now();
            for (int done = 0; done < rows;) {
                std::vector<Json> batch;
                for (int i = 0; i < 1000 && done < rows; ++i, ++done)
                    batch.push_back({ { "id", "ligne-" + std::to_string(done) }, { "name", "Matière " + std::to_string(done) },
                        { "order", done % 40 }, { "short", "M" + std::to_string(done % 97) } });
                saveRecords(ctx, "subjects", batch);
            }
            std::printf("sync.local: %.1f s pour écrire %d lignes sur le premier poste\n", since(start), rows);

            start = std::chrono::steady_clock::now();
            auto status = first.engine.runNow();
            double pushed = since(start);
            std::printf("sync.push: %.1f s pour envoyer %d lignes (%.0f lignes/s), état %s\n", pushed, rows,
                rows / pushed, std::string(storedText(status.state)).c_str());
        }
        {
            fs::create_directories(folder / "b");
            Station joining(folder / "b", url, key);
            updateDevice(joining.store, { { "initialUploadDone", true } });
            auto start = std::chrono::steady_clock::now();
            auto status = joining.engine.runNow();
            double pulled = since(start);
            auto held = ReadTx(joining.store).count("subjects");
            std::printf("sync.pull: %.1f s pour le premier téléchargement de %lld lignes (%.0f lignes/s), état %s\n", pulled,
                static_cast<long long>(held), static_cast<double>(held) / pulled, std::string(storedText(status.state)).c_str());
        }

        // Idle watchers: each one a connection waiting for a change that does not come, spread over the schools
        // of a group; the measured pushes go to the first school, whose watchers they wake.
        std::vector<std::string> keys { key };
        for (int i = 1; i < kGroupSchools; ++i) {
            std::vector<std::string> other { "school", "add", "--name", "École du groupe " + std::to_string(i) };
            other.insert(other.end(), data.begin(), data.end());
            std::string made = runProgram(program, other).output;
            if (!std::regex_search(made, m, std::regex("Clé de l'établissement : (\\S+)")))
                throw std::runtime_error("school add : " + made);
            keys.push_back(m[1]);
        }
        waitUntilIdle(server);
        double idlePush = medianPushMs(port, key);
        long before = residentKb(server);
        WatchTally tally;
        asio::io_context io;
        for (int i = 0; i < watchers; ++i)
            asio::co_spawn(io,
                watchOnce(io, port, keys[static_cast<std::size_t>(i) % keys.size()],
                    "/api/sync/watch?since=999999999&deviceId=veille-" + std::to_string(i), tally),
                asio::detached);
        std::thread client([&io] { io.run(); });
        auto start = std::chrono::steady_clock::now();
        while (tally.sent.load() + tally.refused.load() < watchers && since(start) < 120)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double opening = since(start);
        // Every watch has looked at the database once before it waits: the measure starts once they all wait.
        waitUntilIdle(server);
        long after = residentKb(server);
        double loadedPush = medianPushMs(port, key);
        int early = tally.answered.load() + tally.refused.load();
        // A stop answers every waiting watch at once.
        serverProgram.stop(SIGTERM);
        client.join();
        std::printf("sync.watch: %d veilles demandées sur %d établissements, %d ouvertes en %.1f s, %d refusées ou "
                    "coupées, %d terminées avant l'arrêt du serveur\n",
            watchers, kGroupSchools, tally.sent.load(), opening, tally.refused.load(), early);
        std::printf("sync.watch.memory: serveur %ld Kio avant, %ld Kio pendant, %.1f Kio par veille\n", before, after,
            watchers > 0 ? static_cast<double>(after - before) / watchers : 0.0);
        std::printf("sync.watch.push: envoi d'une ligne en %.2f ms (médiane) sans veille, %.2f ms avec les %d veilles\n",
            idlePush, loadedPush, tally.sent.load());
        fs::remove_all(folder);
    }

}

void addSyncBench(CLI::App& app)
{
    auto* command = app.add_subcommand("sync", "Synchronisation : envoi, premier téléchargement, veilles d'un serveur");
    auto rows = std::make_shared<int>(200'000);
    auto watchers = std::make_shared<int>(300);
    command->add_option("--rows", *rows, "Nombre de lignes de l'établissement");
    command->add_option("--watchers", *watchers, "Nombre de veilles ouvertes ensemble");
    command->callback([rows, watchers] { run(*rows, *watchers); });
}

}
