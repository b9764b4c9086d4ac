// `moranda-bench backup`: export and restore of a backup file, on the school written by `moranda-bench school`
// in the data folder and on a synthetic store of many small rows, beside the store's own batched write rate.
// Each export and restore runs in a child process of its own, so that its peak memory is its own.

#include "bench/bench.h"

#include "core/backup.h"
#include "core/clock.h"
#include "core/data_folder.h"
#include "core/device.h"
#include "core/key_values.h"
#include "core/random.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/write_path.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace moranda::bench {

namespace {

    namespace fs = std::filesystem;

    // The same password is used to write and to read back the backup file, so export and restore
    // match.
    const std::string kPassword = "Mesure-de-sauvegarde-2026";

    // A key-value store held in a map in memory, passed to the restore in place of any persistent
    // one.
    class MemoryKeys final : public KeyValues {
    public:
        std::optional<std::string> get(const std::string& key) override
        {
            auto it = m_entries.find(key);
            // A missing key gives nullopt.
            return it == m_entries.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
        void set(const std::string& key, const std::string& value) override { m_entries[key] = value; }
        void remove(const std::string& key) override { m_entries.erase(key); }

    private:
        std::map<std::string, std::string> m_entries;
    };

    struct Measure {
        double seconds = 0;
        // Processor time of the child: on a shared machine the wall-clock figure alone says little.
        double cpuSeconds = 0;
        double peakMb = 0;
        // Stays false for the default Measure that inChild returns when the pipe cannot be
        // created.
        bool ok = false;
    };

    // Runs the work in a child process and reads back its time and peak resident memory.
    template <class F> Measure inChild(F work)
    {
        // The pipe carries the child's three doubles back to the parent.
        int fds[2];
        if (pipe(fds) != 0)
            return {};
        pid_t pid = fork();
        if (pid == 0) {
            // The child closes the read end, times the work and reports its measures before
            // exiting.
            close(fds[0]);
            auto start = std::chrono::steady_clock::now();
            work();
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            rusage usage {};
            // RUSAGE_SELF in the child measures only the child. ru_maxrss is divided by 1024,
            // taking it as kilobytes, to give megabytes.
            getrusage(RUSAGE_SELF, &usage);
            auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
            // The report order is seconds, peak memory, then processor time; the parent's return
            // puts them back into Measure's field order.
            double report[3] = { seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, cpu(usage.ru_utime) + cpu(usage.ru_stime) };
            // A short write ends the child with status 3, which the parent reads as a failure.
            if (write(fds[1], report, sizeof report) != sizeof report)
                _exit(3);
            // `_exit` leaves without running atexit handlers or flushing stdio buffers copied from
            // the parent, so nothing inherited is flushed twice.
            _exit(0);
        }
        // The parent closes its write end, so the read returns early if the child dies without
        // writing.
        close(fds[1]);
        double report[3] = { 0, 0, 0 };
        // Only a full report of three doubles in one read counts as read.
        bool read_ = read(fds[0], report, sizeof report) == sizeof report;
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // `ok` needs the full report and a normal exit with status 0. A child killed or ended by
        // an uncaught exception fails the test.
        return { report[0], report[2], report[1], read_ && WIFEXITED(status) && WEXITSTATUS(status) == 0 };
    }

    struct Opened {
        // The clock and random are declared before `store`, so they exist when the store is built
        // with them in the constructor body.
        SystemClock real;
        AppClock clock { real };
        SecureRandom random;
        std::unique_ptr<Store> store;
        explicit Opened(const fs::path& path) { store = std::make_unique<Store>(path.string(), clock, random); }
    };

    void exportTo(const fs::path& database, const fs::path& file)
    {
        Opened opened(database);
        Context ctx { *opened.store, Actor { "bench", "Mesure", "fondateur" } };
        // `trunc` empties any file left at the path before the export writes.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        exportBackup(ctx, kPassword, out);
    }

    // `typedName` is empty for a restore into a new database and the school's confirmation word
    // for a restore over it.
    void restoreFrom(const fs::path& database, const fs::path& file, const std::string& typedName)
    {
        Opened opened(database);
        Context ctx { *opened.store, Actor { "bench", "Mesure", "fondateur" } };
        MemoryKeys keys;
        restoreBackup(ctx, keys, file, kPassword, typedName);
    }

    // The name a restore over this database asks to type, read before the measure.
    std::string confirmWordFor(const fs::path& database, const fs::path& file)
    {
        Opened opened(database);
        // Inspecting the file here, outside any measure, keeps the cost of reading the
        // confirmation word out of the restore timing.
        return inspectBackup(*opened.store, file, kPassword).school.confirmWord;
    }

    std::int64_t rowsOf(const fs::path& database)
    {
        Opened opened(database);
        ReadTx read(*opened.store);
        std::int64_t rows = 0;
        for (const auto& table : synchronisedTables())
            rows += read.count(table);
        return rows;
    }

    void report(const std::string& name, const fs::path& database, const fs::path& work)
    {
        // The source's rows are counted before the export and serve as the count for every rate
        // printed below.
        std::int64_t rows = rowsOf(database);
        auto file = work / (name + ".mobak");
        // The lambda captures by reference; the child works on its copy of the parent's memory at
        // the fork.
        Measure exported = inChild([&] { exportTo(database, file); });
        if (!exported.ok) {
            std::printf("backup.%s: l'export a échoué\n", name.c_str());
            return;
        }
        // The file size is turned into megabytes of 1,048,576 bytes.
        double mb = static_cast<double>(fs::file_size(file)) / 1'048'576.0;
        std::printf("backup.%s.export: %.1f s (processeur %.1f s) pour %lld enregistrements, fichier de %.1f Mo (%.1f Mo/s), "
                    "mémoire de pointe %.0f Mo\n",
            name.c_str(), exported.seconds, exported.cpuSeconds, static_cast<long long>(rows), mb, mb / exported.seconds,
            exported.peakMb);

        // On a fresh workstation, then over the school itself (its own file).
        auto fresh = work / (name + "-restauree.sqlite");
        // The earlier restored database is removed, so this restore starts from no file.
        fs::remove(fresh);
        Measure restored = inChild([&] { restoreFrom(fresh, file, {}); });
        // The restored school holds the file's rows and the restore's own journal entry.
        std::printf("backup.%s.restore_fresh: %.1f s (processeur %.1f s ; %.0f enregistrements/s, %.1f Mo/s), mémoire de "
                    "pointe %.0f Mo%s\n",
            name.c_str(), restored.seconds, restored.cpuSeconds, static_cast<double>(rows) / restored.seconds,
            mb / restored.seconds, restored.peakMb, restored.ok && rowsOf(fresh) == rows + 1 ? "" : " — ÉCHEC");
        std::string typedName = confirmWordFor(database, file);
        // This restore overwrites the measured database itself with its own backup.
        Measure over = inChild([&] { restoreFrom(database, file, typedName); });
        std::printf("backup.%s.restore_over: %.1f s (processeur %.1f s ; %.0f enregistrements/s), mémoire de pointe %.0f Mo%s\n",
            name.c_str(), over.seconds, over.cpuSeconds, static_cast<double>(rows) / over.seconds, over.peakMb,
            over.ok ? "" : " — ÉCHEC");
        // The restored copy and the backup file are removed; the work folder itself is removed by
        // the caller.
        fs::remove(fresh);
        fs::remove(file);
    }

    // Many small rows in the tables a busy school fills most, written in batches of 5,000 per transaction:
    // returns the store's batched write rate.
    double writeSynthetic(const fs::path& database, std::int64_t rows)
    {
        Opened opened(database);
        Store& store = *opened.store;
        const std::int64_t batch = 5000;
        auto start = std::chrono::steady_clock::now();
        // Each batch is its own transaction: 500,000 rows make 100 commits of 5,000.
        for (std::int64_t done = 0; done < rows; done += batch) {
            Tx tx(store);
            tx.markNoCloud();
            for (std::int64_t i = done; i < std::min(rows, done + batch); ++i) {
                std::string n = std::to_string(i);
                // By `i % 5`, two rows in five go to grades, two to attendance and one to audit.
                // Every id includes `i`, so every put writes a new row.
                switch (i % 5) {
                case 0:
                case 1:
                    // Evaluation ids cycle over 400 values and student ids over 2,000. Row 401,
                    // for example, has id "ev1:el401".
                    tx.put("grades", Json { { "id", "ev" + std::to_string(i % 400) + ":el" + n }, { "evaluationId", "ev" + std::to_string(i % 400) },
                                       { "studentId", "el" + std::to_string(i % 2000) }, { "value", 1000 + i % 1000 }, { "version", 1 },
                                       { "updatedAt", "2026-03-01T08:00:00.000Z" }, { "updatedBy", "u1" }, { "deviceId", "bench" } });
                    break;
                case 2:
                case 3:
                    tx.put("attendance", Json { { "id", "el" + n + ":2026-03-01:matin" }, { "studentId", "el" + std::to_string(i % 2000) },
                                           { "classId", "c" + std::to_string(i % 40) }, { "date", "2026-03-01" }, { "kind", "absence" },
                                           { "version", 1 }, { "updatedAt", "2026-03-01T08:00:00.000Z" } });
                    break;
                default:
                    tx.put("audit", Json { { "id", "a" + n }, { "at", "2026-03-01T08:00:00.000Z" }, { "action", "grade.save" },
                                      { "entity", "grade" }, { "entityId", "ev1:el" + n }, { "summary", "Note saisie" }, { "version", 1 } });
                }
            }
            tx.commit();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The rate is the number of rows divided by the wall-clock time of all batches, commits
        // included.
        return static_cast<double>(rows) / seconds;
    }

}

void addBackupBench(CLI::App& app)
{
    auto* command = app.add_subcommand("backup", "Export et restauration d'une sauvegarde (.mobak)");
    auto folder = std::make_shared<std::string>();
    // Defaults to 500,000 rows for the synthetic store.
    auto rows = std::make_shared<std::int64_t>(500'000);
    command->add_option("--data-dir", *folder, "Dossier d'une école écrite par « moranda-bench school »")->required();
    command->add_option("--rows", *rows, "Enregistrements du magasin synthétique");
    command->callback([folder, rows] {
        fs::path data(*folder);
        LocalKeyValues entries(localEntriesPath(data));
        // The active school's database is found through the data folder's local entries.
        auto school = schoolDatabasePath(data, activeSchoolKey(entries));
        auto work = data / "mesure-sauvegarde";
        // The work folder is wiped and recreated, so files from an earlier run are neither
        // measured nor counted.
        fs::remove_all(work);
        fs::create_directories(work);
        // The school is measured only when its database exists; the synthetic store is measured in
        // every case.
        if (fs::exists(school))
            report("ecole", school, work);
        else
            std::printf("backup.ecole: aucune école dans %s (écrivez-la avec moranda-bench school)\n", folder->c_str());
        auto synthetic = work / "synthetique.sqlite";
        // The synthetic store is written before its report, so its rows are counted and exported.
        double rate = writeSynthetic(synthetic, *rows);
        std::printf("store.batched_put: %.0f enregistrements/s (lots de 5 000 par transaction, même magasin)\n", rate);
        report("synthetique", synthetic, work);
        fs::remove_all(work);
    });
}

}
