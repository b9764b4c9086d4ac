#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <vector>

namespace moranda::bench {

// The machine is shared: measures are repeated and their median kept.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each area adds its subcommand to the program; the callback runs the measurements and prints them.
void addStoreBench(CLI::App& app);
void addDocumentsBench(CLI::App& app);
// On a school written by the generator below.
void addStudentsBench(CLI::App& app);
void addAttendanceBench(CLI::App& app);
// Against the `moranda` program built beside this one, serving that school.
void addScreensBench(CLI::App& app);
void addResultsBench(CLI::App& app);
// Against the `moranda-server` built beside this program.
void addSyncBench(CLI::App& app);
// The simulated school of tests/sim on a range of seeds.
void addSimBench(CLI::App& app);
// Not a measurement: writes the seeded school the benchmarks and browser tests work on.
void addSchoolGenerator(CLI::App& app);

}
