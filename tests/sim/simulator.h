#pragma once

// A whole school in one process, driven by one seed: several workstations (real stores, the real write path and
// synchronisation engine) and the real school-server logic, joined by a transport the simulator controls, on a
// simulated clock. The seed draws a history of edits, creations, deletions, offline periods and faults on the
// way (requests lost, answers lost after the commit, pushes delivered twice, server restarts, workstations
// killed between two transactions, pulls cut short, clocks set wrong). At the end every workstation
// synchronises until nothing moves, and the checker looks for anything lost, duplicated or diverging.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moranda::sim {

struct Options {
    std::uint64_t seed = 1;
    int workstations = 4;
    int steps = 80;
    // The school server's PostgreSQL database; empty: a SQLite file.
    std::string database;
    // Replays only these steps of the seed's history (a shortened failing history).
    std::optional<std::vector<std::size_t>> only;
    // Writes every step, request and answer to the error output.
    bool trace = false;
    // Looks for the shortest history that still fails when the seed fails.
    bool shrink = true;
};

struct Outcome {
    // What the checker found; empty when the seed passed.
    std::vector<std::string> failures;
    // The steps of the history that fails, after shrinking (all of them when it was not shortened).
    std::vector<std::size_t> kept;
    // The command that replays the failure.
    std::string reproduction;
    std::size_t requests = 0;
    std::size_t faults = 0;
    std::size_t conflicts = 0;
};

Outcome simulate(const Options& options);

}
