/*
 * Measures the store's write path and indexed reads on a fresh database. Each measurement builds
 * its own Bench, which wipes its folder and opens a new store, clock, random source and context.
 * run picks the folder and the number of runs, alternates our one-transaction saves with an
 * external reference program whose single-transaction rate is parsed from its output, prints
 * per-run figures and medians, then times batched saves, indexed reads and the file size.
 * addStoreBench registers the options; any exception is printed and ends the command with exit
 * code 1.
 */
#include "bench/bench.h"
#include "tests/support/programs.h"

#include "core/clock.h"
#include "core/device.h"
#include "core/ids.h"
#include "core/random.h"
#include "core/store.h"
#include "core/typed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <unistd.h>

namespace moranda::bench {

namespace {

    namespace fs = std::filesystem;

    // Elapsed steady-clock time as fractional seconds, so counts divide into rates: 2,000 saves in
    // 0.5 s give 4,000 per second.
    double seconds(std::chrono::steady_clock::time_point since)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    // A student as the office enters one, about as large as a real record once stamped (800 bytes of JSON).
    Student sampleStudent(Random& random, int n, const std::string& classId)
    {
        Student s;
        // A fresh id from the bench's random source makes each sample a new record, unless the
        // caller overwrites it.
        s.id = newUuid(random);
        // Offset by 100000 so the number keeps six digits for n below 900000: n = 7 gives
        // "MAT-100007".
        s.matricule = "MAT-" + std::to_string(100000 + n);
        s.lastName = "DIALLO";
        s.firstName = "Mamadou " + std::to_string(n);
        // Odd n gives "M" and even n gives "F", so a batch is split evenly between the sexes.
        s.sex = n % 2 ? "M" : "F";
        s.birthDate = "2012-05-14";
        s.birthPlace = "Conakry";
        s.bloodGroup = "O+";
        s.classId = classId;
        s.status = StudentStatus::Inscrit;
        s.enrolledAt = "2025-10-01";
        s.guardianName = "Alpha Diallo";
        s.guardianRelation = "père";
        s.guardianPhone = "+224622123456";
        s.contacts = std::vector<StudentContact> {
            { "père", "Alpha Diallo", "+224622123456", std::nullopt, { "sms" }, Json() },
            { "mère", "Hawa Barry", "+224664987654", std::nullopt, { "sms", "whatsapp" }, Json() },
        };
        // The sector cycles through 30 values, so addresses repeat every 30 students.
        s.address = "Quartier Kaloum, secteur " + std::to_string(n % 30);
        s.notes = "Élève assidu ; bonne participation en classe.";
        // Lower-case name words plus n, matching the first and last name set above.
        s.searchKey = "diallo mamadou " + std::to_string(n);
        return s;
    }

    // The audit entry each timed save carries: an action, the "student" table, the student's id
    // and a text naming the student.
    AuditDescription enrolment(const Student& s)
    {
        return { "student.update", "student", s.id, "Fiche de l'élève " + s.firstName + " " + s.lastName + " enregistrée" };
    }

    // One measurement's environment. Members are built in declaration order, so systemClock exists
    // before clock wraps it. store and ctx are optional so they can be created only after the
    // folder exists.
    struct Bench {
        fs::path folder;
        SystemClock systemClock;
        AppClock clock { systemClock };
        SecureRandom random;
        std::optional<Store> store;
        std::optional<Context> ctx;

        explicit Bench(fs::path where)
            : folder(std::move(where))
        {
            // Any database left by an earlier run is removed, so every measurement starts from an
            // empty file.
            fs::remove_all(folder);
            fs::create_directories(folder);
            store.emplace((folder / "moranda-default.sqlite").string(), clock, random);
            followDevice(*store);
            // ctx keeps a reference to the store emplaced just above; every write in the bench is
            // made by this director-role actor.
            ctx.emplace(Context { *store, Actor { "bench", "M. Bench", "directeur" } });
        }
    };

    // The same work as the reference's single-transaction phase: 2,000 students written in one transaction,
    // then 2,000 saves of one transaction each (even ones change a seeded student, odd ones enrol a new one),
    // each with its audit entry, outbox entries and cloud outbox entries.
    double singleSaves(const fs::path& folder)
    {
        // Construction of bench wipes the folder, so seeding and timing always start on an empty
        // store.
        Bench bench(folder);
        constexpr int kSeed = 2000, kSingles = 2000;
        std::vector<Student> seed;
        for (int i = 0; i < kSeed; ++i)
            seed.push_back(sampleStudent(bench.random, i, "classe-" + std::to_string(i % 40)));
        // The saved copies replace the inputs because their meta is reused below to turn half the
        // timed saves into updates.
        seed = saveRecords(*bench.ctx, seed);
        std::vector<Student> singles;
        for (int i = 0; i < kSingles; ++i) {
            Student s = sampleStudent(bench.random, kSeed + i, "classe-" + std::to_string(i % 40));
            // Even i reuse seed[i]'s id and meta, so that save updates an existing student. Odd i
            // keep their new id and insert. i stays below kSingles = kSeed = 2000, so seed[i] is
            // always in range.
            if (i % 2 == 0) {
                s.id = seed[static_cast<std::size_t>(i)].id;
                s.meta = seed[static_cast<std::size_t>(i)].meta;
            }
            singles.push_back(std::move(s));
        }
        // Timing starts only after all 2,000 records are built, so the rate counts saveRecord
        // calls alone.
        auto start = std::chrono::steady_clock::now();
        for (const auto& s : singles)
            saveRecord(*bench.ctx, s, { enrolment(s) });
        // Rate = 2,000 saves divided by the elapsed seconds.
        double rate = kSingles / seconds(start);
        // The store is closed before its folder is deleted.
        bench.store.reset();
        fs::remove_all(folder);
        return rate;
    }

    // Runs `sqlite_bench write DB FULL 6` of the reference programs and reads its single-transaction rate.
    double referenceSingleTx(const fs::path& program, const fs::path& folder)
    {
        // The reference program also starts from an empty folder, like our own measurement.
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::string db = (folder / "reference.sqlite").string();
        auto run = runProgram(program, { "write", db, "FULL", "6" });
        fs::remove_all(folder);
        // The trailing space is part of the marker, so the parsed number starts right after it.
        const std::string key = "RESULT single_tx_per_s_FULL_s6 ";
        auto at = run.output.find(key);
        // A non-zero exit or a missing marker throws, carrying both the standard output and the
        // error output for the user.
        if (run.exitCode != 0 || at == std::string::npos)
            throw std::runtime_error(program.string() + " n'a pas donné son débit :\n" + run.output + run.errors);
        // stod reads the leading number after the marker and stops at the first character that
        // cannot belong to it.
        return std::stod(run.output.substr(at + key.size()));
    }

    // Five batches of 1,000 students, one transaction per batch. Odd b (1 and 3) go to "classe-b"
    // and even b (0, 2 and 4) to "classe-c". The later query by classe-b therefore finds 2,000 of
    // the 5,000 students.
    void batchAndReads(const fs::path& folder)
    {
        Bench bench(folder);
        constexpr int kBatches = 5, kBatchSize = 1000;
        auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kBatches; ++b) {
            std::vector<Student> batch;
            for (int i = 0; i < kBatchSize; ++i)
                batch.push_back(sampleStudent(bench.random, b * kBatchSize + i, b % 2 ? "classe-b" : "classe-c"));
            saveRecords(*bench.ctx, batch);
        }
        double batched = seconds(start);
        // The batch rate is 5 × 1,000 records divided by the total seconds of all five saves.
        std::printf("store.batch_save: %.0f enregistrements/s (%d lots de %d par transaction)\n",
            kBatches * kBatchSize / batched, kBatches, kBatchSize);

        constexpr int kReads = 20;
        std::size_t found = 0;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            // Each read opens its own read transaction, so the timed cost includes opening it.
            ReadTx read(*bench.store);
            Query query;
            query.eq("classId", "classe-b");
            found = selectRecords<Student>(read, query).size();
        }
        // Average milliseconds per read, over the 20 reads; found keeps the row count of the last
        // read.
        double reads = seconds(start) / kReads;
        std::printf("store.read_indexed: %.1f ms pour lire %zu élèves par classId en structures typées\n",
            reads * 1000, found);
        std::printf("store.file_size: %.1f Mo pour %d élèves\n",
            static_cast<double>(fs::file_size(folder / "moranda-default.sqlite")) / 1e6, kBatches * kBatchSize);
    }

    // runs = 0 means no --runs option was given; run then chooses the count itself.
    struct Options {
        std::string folder;
        std::string reference;
        int runs = 0;
    };

    void run(const Options& options)
    {
        // With no folder given, a temporary folder named after the process id is used, so two
        // benches running at once do not share files.
        fs::path folder = options.folder.empty()
            ? fs::temp_directory_path() / ("moranda-bench-" + std::to_string(::getpid()))
            : fs::path(options.folder);
        fs::path reference;
        if (!options.reference.empty()) {
            reference = fs::path(options.reference) / "sqlite_bench";
            // A missing reference program stops the bench before any measurement.
            if (!fs::exists(reference))
                throw std::runtime_error(reference.string()
                    + " est introuvable : construisez les programmes de référence dans ce dossier (build.sh).");
        }
        // With no --runs option: 3 runs when a reference program is given, otherwise 1.
        int runs = options.runs > 0 ? options.runs : (reference.empty() ? 1 : 3);

        // The machine is shared: the two programs take turns so both see the same load, and medians are kept.
        std::vector<double> ours, theirs;
        // Each run measures the reference program first, then our saves, so both see the same
        // machine load in turn.
        for (int i = 0; i < runs; ++i) {
            if (!reference.empty()) {
                theirs.push_back(referenceSingleTx(reference, folder / "reference"));
                std::printf("store.reference_single_tx.run%d: %.0f transactions/s\n", i + 1, theirs.back());
            }
            ours.push_back(singleSaves(folder / "single"));
            std::printf("store.single_save.run%d: %.0f enregistrements/s\n", i + 1, ours.back());
            // Flushed so each run's figures appear as soon as the run ends, even when output is
            // redirected.
            std::fflush(stdout);
        }
        std::printf("store.single_save: %.0f enregistrements/s (élève + audit + outbox + copie en ligne, "
                    "une transaction chacun, synchronous=FULL, médiane de %d)\n",
            median(ours), runs);
        if (!reference.empty()) {
            std::printf("store.reference_single_tx: %.0f transactions/s (sqlite_bench write FULL 6, médiane de %d)\n",
                median(theirs), runs);
            // Ours divided by theirs: 1,200 saves/s against 3,000 transactions/s prints 0.40.
            std::printf("store.single_save_ratio: %.2f (notre enregistrement / transaction de référence)\n",
                median(ours) / median(theirs));
        }
        batchAndReads(folder / "batch");
        // Only a folder this function chose is removed. A folder given by the user keeps what
        // remains in it, such as the batch database.
        if (options.folder.empty())
            fs::remove_all(folder);
    }

}

// The options live in a shared_ptr, so the callback still owns them after this function returns
// and the command line has been parsed.
void addStoreBench(CLI::App& app)
{
    auto* cmd = app.add_subcommand("store", "Débit du chemin d'écriture et lecture indexée");
    auto options = std::make_shared<Options>();
    cmd->add_option("--data-dir", options->folder, "Dossier de travail (temporaire par défaut)");
    cmd->add_option("--reference", options->reference,
        "Dossier des programmes de référence construits (sqlite_bench) : leur débit est mesuré à côté du nôtre");
    cmd->add_option("--runs", options->runs, "Nombre de mesures alternées (3 avec la référence, 1 sinon)")
        ->check(CLI::Range(1, 20));
    cmd->callback([options] {
        try {
            run(*options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            // The message has already gone to stderr; the CLI error makes the command end with
            // exit code 1.
            throw CLI::RuntimeError(1);
        }
    });
}

}
