// `moranda-bench sim --seeds A..B [--workstations N]`: the simulated school (tests/sim) on a range of seeds.
// Prints each failing seed with its shortest failing history, then the seeds run, the failures and the speed.

#include "bench/bench.h"
#include "tests/sim/simulator.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace moranda::bench {

namespace {

    struct SimSettings {
        std::string seeds = "1..100";
        int workstations = 4;
        int steps = 80;
        std::string database;
        std::string only;
        bool trace = false;
    };

    // "5..7" gives first 5 and last 7, three runs; a value without ".." runs that one seed. stoull
    // throws on anything that is not a number.
    void runSim(const SimSettings& settings)
    {
        auto dots = settings.seeds.find("..");
        std::uint64_t first = std::stoull(settings.seeds.substr(0, dots));
        std::uint64_t last = dots == std::string::npos ? first : std::stoull(settings.seeds.substr(dots + 2));
        // A comma-separated list such as "3,7,12" becomes step indices. The same list goes to
        // every seed's run, and an empty option leaves it unset.
        std::optional<std::vector<std::size_t>> only;
        if (!settings.only.empty()) {
            only.emplace();
            std::istringstream list(settings.only);
            for (std::string item; std::getline(list, item, ',');)
                only->push_back(std::stoull(item));
        }
        auto start = std::chrono::steady_clock::now();
        // Requests, faults and conflicts are summed over every seed, passing or failing. failed
        // counts seeds, not single failures.
        std::uint64_t failed = 0, requests = 0, faults = 0, conflicts = 0;
        for (std::uint64_t seed = first; seed <= last; ++seed) {
            sim::Options options;
            options.seed = seed;
            options.workstations = settings.workstations;
            options.steps = settings.steps;
            options.database = settings.database;
            options.only = only;
            options.trace = settings.trace;
            auto outcome = sim::simulate(options);
            requests += outcome.requests;
            faults += outcome.faults;
            conflicts += outcome.conflicts;
            if (outcome.failures.empty())
                continue;
            ++failed;
            // The reproduction text comes first, then each failure indented beneath it.
            std::cout << "ÉCHEC graine " << seed << " : " << outcome.reproduction << '\n';
            for (const auto& failure : outcome.failures)
                std::cout << "  " << failure << '\n';
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::uint64_t seeds = last - first + 1;
        // The speed divides the number of seeds by the total wall time, the printing included.
        std::printf("sim: %llu graines, %llu échec(s), %d postes, %llu requêtes, %llu pannes, %llu conflits, "
                    "%.1f s, %.2f graines/s\n",
            static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(failed), settings.workstations,
            static_cast<unsigned long long>(requests), static_cast<unsigned long long>(faults),
            static_cast<unsigned long long>(conflicts), seconds, static_cast<double>(seeds) / seconds);
        // A nonzero exit code lets a script see that at least one seed failed.
        if (failed)
            std::exit(1);
    }

}

void addSimBench(CLI::App& app)
{
    auto settings = std::make_shared<SimSettings>();
    auto* sub = app.add_subcommand("sim", "École simulée : postes, serveur et pannes tirés d'une graine");
    sub->add_option("--seeds", settings->seeds, "Graines, « A..B »")->capture_default_str();
    // The workstation count is checked to lie between 2 and 16.
    sub->add_option("--workstations", settings->workstations, "Nombre de postes")->capture_default_str()->check(CLI::Range(2, 16));
    sub->add_option("--steps", settings->steps, "Étapes de chaque histoire")->capture_default_str();
    sub->add_option("--database", settings->database, "Base PostgreSQL du serveur (SQLite sinon)");
    sub->add_option("--only", settings->only, "Ne rejoue que ces étapes (histoire raccourcie)");
    sub->add_flag("--trace", settings->trace, "Écrit chaque étape, requête et réponse");
    sub->callback([settings] { runSim(*settings); });
}

}
