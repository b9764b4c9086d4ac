// The simulated school on a fixed range of seeds: whatever the history and the faults on the way, every
// workstation ends with the server's rows, nothing acknowledged is lost and every conflict has a cause.

#include "tests/sim/simulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using moranda::sim::Options;
using moranda::sim::simulate;

namespace {

// Seeds first..first+count-1 of four workstations.
void runSeeds(std::uint64_t first, std::uint64_t count, const std::string& database)
{
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        Options options;
        options.seed = seed;
        options.database = database;
        auto outcome = simulate(options);
        std::string failures;
        for (const auto& failure : outcome.failures)
            failures += "\n" + failure;
        EXPECT_TRUE(outcome.failures.empty()) << outcome.reproduction << failures;
        EXPECT_GT(outcome.requests, 0u) << "graine " << seed;
    }
}

class SimulatedSchool : public ::testing::TestWithParam<int> { };

}

TEST_P(SimulatedSchool, NothingIsLostOnSqlite) { runSeeds(1 + 20 * static_cast<std::uint64_t>(GetParam()), 20, ""); }

TEST_P(SimulatedSchool, NothingIsLostOnPostgresql)
{
    const char* url = std::getenv("MORANDA_TEST_PG");
    if (!url)
        GTEST_SKIP() << "MORANDA_TEST_PG n'est pas défini : scripts/test (make test) démarre une base PostgreSQL jetable.";
    if (GetParam() >= 2)
        GTEST_SKIP() << "vingt graines suffisent sur PostgreSQL, plus lent à ouvrir";
    runSeeds(10'001 + 10 * static_cast<std::uint64_t>(GetParam()), 10, url);
}

// Ten slices of twenty seeds, so that CTest spreads them over the cores.
INSTANTIATE_TEST_SUITE_P(Seeds, SimulatedSchool, ::testing::Range(0, 10));

// Shortened histories that once failed, kept as they were found.
TEST(SimulatedSchoolRegressions, HistoriesThatOnceFailedNowPass)
{
    struct Case {
        const char* what;
        std::uint64_t seed;
        std::vector<std::size_t> steps;
    };
    const Case cases[] = {
        { "a subject made, deleted before any synchronisation, then made again is not a conflict with itself", 12,
            { 32, 68, 75, 76 } },
        { "a subject whose creation's answer was lost, then edited, is not a conflict with itself", 30, { 9, 17, 45 } },
        { "an edit of a row in conflict waits for the choice and does not overwrite the other side", 40,
            { 2, 10, 24, 30, 34, 55, 64, 73, 76 } },
        { "a subject made, edited, sent without answer and edited again is not a conflict with itself", 172,
            { 20, 22, 23, 65 } },
        { "a row in conflict with a change waiting still follows the server's later rows", 291,
            { 11, 16, 17, 35, 40, 51, 66 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options options;
        options.seed = c.seed;
        options.only = c.steps;
        options.shrink = false;
        auto outcome = simulate(options);
        std::string failures;
        for (const auto& failure : outcome.failures)
            failures += "\n" + failure;
        EXPECT_TRUE(outcome.failures.empty()) << outcome.reproduction << failures;
    }
}

// The history is drawn from the seed alone: the same seed meets the same faults and ends the same way.
TEST(SimulatedSchoolReplay, TheSameSeedPlaysTheSameHistory)
{
    Options options;
    options.seed = 7;
    auto first = simulate(options);
    auto second = simulate(options);
    EXPECT_EQ(first.requests, second.requests);
    EXPECT_EQ(first.faults, second.faults);
    EXPECT_EQ(first.conflicts, second.conflicts);
    EXPECT_GT(first.faults, 0u);
}
