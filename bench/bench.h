#pragma once

#include <CLI/CLI.hpp>

namespace moranda::bench {

// Each area adds its subcommand to the program; the callback runs the measurements and prints them.
void addStoreBench(CLI::App& app);
void addDocumentsBench(CLI::App& app);
// On a school written by the generator below.
void addStudentsBench(CLI::App& app);
void addResultsBench(CLI::App& app);
// Against the `moranda-server` built beside this program.
void addSyncBench(CLI::App& app);
// Not a measurement: writes the seeded school the benchmarks and browser tests work on.
void addSchoolGenerator(CLI::App& app);

}
