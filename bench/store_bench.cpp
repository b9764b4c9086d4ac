#include "bench/bench.h"

#include "core/clock.h"
#include "core/device.h"
#include "core/ids.h"
#include "core/random.h"
#include "core/store.h"
#include "core/typed.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <unistd.h>

namespace moranda::bench {

namespace {

    double seconds(std::chrono::steady_clock::time_point since)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    Student sampleStudent(Random& random, int n, const std::string& classId)
    {
        Student s;
        s.id = newUuid(random);
        s.matricule = "MAT-" + std::to_string(100000 + n);
        s.lastName = "DIALLO";
        s.firstName = "Mamadou " + std::to_string(n);
        s.sex = n % 2 ? "M" : "F";
        s.birthDate = "2012-05-14";
        s.classId = classId;
        s.status = "inscrit";
        s.enrolledAt = "2025-10-01";
        s.guardianName = "Alpha Diallo";
        s.guardianPhone = "+224622123456";
        s.searchKey = "diallo mamadou " + std::to_string(n);
        return s;
    }

    void run(const std::string& folderOption)
    {
        std::filesystem::path folder = folderOption.empty()
            ? std::filesystem::temp_directory_path() / ("moranda-bench-" + std::to_string(::getpid()))
            : std::filesystem::path(folderOption);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        SystemClock systemClock;
        AppClock clock(systemClock);
        SecureRandom random;
        Store store((folder / "moranda-default.sqlite").string(), clock, random);
        followDevice(store);
        Context ctx { store, Actor { "bench", "M. Bench", "directeur" } };

        constexpr int kSingles = 500;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSingles; ++i)
            saveRecord(ctx, sampleStudent(random, i, "classe-a"),
                { AuditDescription { "student.create", "student", "x", "Élève inscrit" } });
        double single = seconds(start);
        std::printf("store.single_save: %.0f enregistrements/s (élève + audit + outbox + copie en ligne, %d essais, "
                    "synchronous=FULL)\n",
            kSingles / single, kSingles);

        constexpr int kBatches = 5, kBatchSize = 1000;
        start = std::chrono::steady_clock::now();
        for (int b = 0; b < kBatches; ++b) {
            std::vector<Student> batch;
            for (int i = 0; i < kBatchSize; ++i)
                batch.push_back(sampleStudent(random, kSingles + b * kBatchSize + i, b % 2 ? "classe-b" : "classe-c"));
            saveRecords(ctx, batch);
        }
        double batched = seconds(start);
        std::printf("store.batch_save: %.0f enregistrements/s (%d lots de %d par transaction)\n",
            kBatches * kBatchSize / batched, kBatches, kBatchSize);

        constexpr int kReads = 20;
        std::size_t found = 0;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            ReadTx read(store);
            Query query;
            query.eq("classId", "classe-b");
            found = selectRecords<Student>(read, query).size();
        }
        double reads = seconds(start) / kReads;
        std::printf("store.read_indexed: %.1f ms pour lire %zu élèves par classId en structures typées\n",
            reads * 1000, found);
        std::printf("store.file_size: %.1f Mo pour %d élèves\n",
            static_cast<double>(std::filesystem::file_size(folder / "moranda-default.sqlite")) / 1e6,
            kSingles + kBatches * kBatchSize);
        if (folderOption.empty())
            std::filesystem::remove_all(folder);
    }

}

void addStoreBench(CLI::App& app)
{
    auto* cmd = app.add_subcommand("store", "Débit du chemin d'écriture et lecture indexée");
    auto folder = std::make_shared<std::string>();
    cmd->add_option("--data-dir", *folder, "Dossier de travail (temporaire par défaut)");
    cmd->callback([folder] { run(*folder); });
}

}
