#pragma once

#include "core/clock.h"
#include "core/random.h"
#include "core/records.h"
#include "core/store.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace moranda {
class Store;
struct Context;
}

namespace moranda::bench {

// The machine is shared: measures are repeated and their median kept.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds per round of the step, over `rounds` rounds; the step is told the number of its round.
double millisecondsPerRound(int rounds, const std::function<void(int round)>& step);

// The active school of a data folder written by `moranda-bench school`, opened on the real clock, with its
// current year. Leaves the program with a message when the folder holds no current year.
struct SeededSchool {
    explicit SeededSchool(const std::string& folder);

    SystemClock realClock;
    AppClock clock { realClock };
    SecureRandom random;
    Store store;
    SchoolYear year;
};

// Each area adds its subcommand to the program; the callback runs the measurements and prints them.
void addStoreBench(CLI::App& app);
void addDocumentsBench(CLI::App& app);
// On a school written by the generator below.
void addStudentsBench(CLI::App& app);
void addAttendanceBench(CLI::App& app);
// Against the `moranda` program built beside this one, serving that school.
void addScreensBench(CLI::App& app);
void addResultsBench(CLI::App& app);
void addFinanceBench(CLI::App& app);
void addReportCardsBench(CLI::App& app);
// Against the `moranda-server` built beside this program.
void addSyncBench(CLI::App& app);
// Export and restore of backup files, on that school and on a synthetic store.
void addBackupBench(CLI::App& app);
// The simulated school of tests/sim on a range of seeds.
void addSimBench(CLI::App& app);
// Not a measurement: writes the seeded school the benchmarks and browser tests work on.
void addSchoolGenerator(CLI::App& app);
// The generator's fees: every class's schedule for the current year, saved by the accountant.
void addFees(Store& store);
// Generates and archives the current period's report cards of every class (the school generator's option).
void archiveTermReportCards(Context& ctx);

}
