// `moranda-bench sync`: a real school server (the `moranda-server` beside this program) and workstations
// talking to it: the push of a large school, the first download of that school onto an empty workstation,
// and how many idle watchers one server instance holds.

#include "bench/bench.h"

#include "core/clock.h"
#include "core/device.h"
#include "core/random.h"
#include "core/store.h"
#include "core/write_path.h"
#include "sync/sync_engine.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace moranda::bench {

namespace {

    namespace fs = std::filesystem;

    double since(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The output of a command of the server program, which lives beside this one.
    std::string serverCommand(const fs::path& program, const std::vector<std::string>& args, pid_t* keep = nullptr)
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<std::string> all { program.string() };
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char c;
        // A server keeps running: only its first line is read.
        while (read(fds[0], &c, 1) == 1 && !(keep && c == '\n'))
            out += c;
        if (keep) {
            *keep = pid;
        } else {
            close(fds[0]);
            waitpid(pid, nullptr, 0);
        }
        return out;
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
        fs::path self = fs::canonical("/proc/self/exe");
        fs::path program = self.parent_path() / "moranda-server";
        fs::path folder = fs::temp_directory_path() / ("moranda-bench-sync-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "serveur");
        std::vector<std::string> data { "--data-dir", (folder / "serveur").string() };

        std::vector<std::string> add { "school", "add", "--name", "École de mesure" };
        add.insert(add.end(), data.begin(), data.end());
        std::smatch m;
        std::string created = serverCommand(program, add);
        if (!std::regex_search(created, m, std::regex("Clé de l'établissement : (\\S+)")))
            throw std::runtime_error("school add : " + created);
        std::string key = m[1];

        pid_t server = -1;
        std::vector<std::string> serve { "serve", "--listen", "127.0.0.1:0" };
        serve.insert(serve.end(), data.begin(), data.end());
        std::string line = serverCommand(program, serve, &server);
        if (!std::regex_search(line, m, std::regex(":([0-9]+)$")))
            throw std::runtime_error("serve : " + line);
        int port = std::stoi(m[1]);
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
                rows / pushed, status.status.c_str());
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
                static_cast<long long>(held), static_cast<double>(held) / pulled, status.status.c_str());
        }

        // Idle watchers: each one a connection waiting for a change that does not come.
        std::atomic<int> answered { 0 }, failed { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < watchers; ++i) {
            threads.emplace_back([&, i] {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(std::chrono::seconds(40));
                httplib::Headers headers { { "X-School-Key", key }, { "X-Moranda-Version", "1.7.1" } };
                auto result = client.Get("/api/sync/watch?since=999999999&deviceId=veille-" + std::to_string(i), headers);
                (result && result->status == 200 ? answered : failed)++;
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        int early = answered.load() + failed.load();
        for (auto& thread : threads)
            thread.join();
        std::printf("sync.watch: %d veilles ouvertes ensemble, %d terminées avant la fin de leur attente, %d en échec\n",
            watchers, early, failed.load());

        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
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
