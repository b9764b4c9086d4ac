/*
 * Opens the active school of a benchmark data folder with its current year, and times repeated
 * steps. SeededSchool finds the database through the folder's local entries, and
 * millisecondsPerRound returns the mean per round.
 */
#include "bench/bench.h"

#include "core/data_folder.h"
#include "core/key_values.h"
#include "core/typed.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace moranda::bench {

double millisecondsPerRound(int rounds, const std::function<void(int round)>& step)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        step(i);
    // The total elapsed time is divided by `rounds`, so callers must pass at least one round; the
    // attendance bench clamps its option to 1.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

namespace {

    std::string activeDatabase(const std::string& folder)
    {
        LocalKeyValues entries(localEntriesPath(folder));
        // The active school key is read from the folder's local entries, then turned into that
        // school's database path.
        return schoolDatabasePath(folder, activeSchoolKey(entries)).string();
    }

}

SeededSchool::SeededSchool(const std::string& folder)
    : store(activeDatabase(folder), clock, random)
{
    ReadTx read(store);
    auto years = findRecords<SchoolYear>(read, "current", true);
    if (years.empty()) {
        std::fprintf(stderr, "Aucune année en cours dans %s : écrivez d'abord l'école (moranda-bench school).\n",
            folder.c_str());
        std::exit(1);
    }
    // When several years match "current", the first returned is used.
    year = years.front();
}

}
