/*
 * Tests server version parsing and comparison, and KeyGuard, which counts refused key attempts per
 * address over the last ten minutes. An address is slowed from its fifth refusal in that window
 * and shut out for fifteen minutes at its twentieth. The fixture builds the guard on a FixedClock
 * that tests move by hand, so each window and block edge can be hit exactly.
 */
#include "server/key_guard.h"
#include "server/version.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using server::KeyGuard;

// Only three dot-separated runs of digits are accepted, and leading zeros are dropped. An empty
// part, a fourth part, a sign, a prefix, a suffix, a leading space or a ten-digit part is
// rejected.
TEST(Version, ReadsOnlyThreeNumbers)
{
    struct Case {
        const char* text;
        std::optional<server::Version> expected;
    };
    const Case cases[] = {
        { "1.7.1", server::Version { 1, 7, 1 } },
        { "0.0.0", server::Version { 0, 0, 0 } },
        { "10.20.300", server::Version { 10, 20, 300 } },
        { "01.2.3", server::Version { 1, 2, 3 } },
        { "", std::nullopt },
        { "1.7", std::nullopt },
        { "1.7.1.0", std::nullopt },
        { "1..1", std::nullopt },
        { "1.7.", std::nullopt },
        { ".7.1", std::nullopt },
        { "v1.7.1", std::nullopt },
        { "1.7.1-beta", std::nullopt },
        { "1.-7.1", std::nullopt },
        { " 1.7.1", std::nullopt },
        { "1.7.1234567890", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::parseVersion(c.text), c.expected) << "« " << c.text << " »";
}

// Parts compare as numbers, so 1.10.0 is newer than 1.9.0 even though it sorts lower as text.
TEST(Version, ComparesPartsAsNumbers)
{
    struct Case {
        const char* older;
        const char* newer;
    };
    const Case cases[] = {
        { "1.9.0", "1.10.0" },
        { "1.7.9", "1.7.10" },
        { "1.99.99", "2.0.0" },
        { "0.9.9", "1.0.0" },
    };
    for (const auto& c : cases) {
        auto older = server::parseVersion(c.older);
        auto newer = server::parseVersion(c.newer);
        ASSERT_TRUE(older && newer);
        EXPECT_LT(*older, *newer) << c.older << " < " << c.newer;
        EXPECT_GT(*newer, *older) << c.newer << " > " << c.older;
    }
    EXPECT_EQ(server::parseVersion("1.7.1"), server::parseVersion("01.07.01"));
}

class KeyGuardTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kMinute = 60 * 1000;

    void refuse(const std::string& address, int times)
    {
        for (int i = 0; i < times; ++i)
            guard.refused(address);
    }

    support::FixedClock clock;
    // Members are built in declaration order, so the clock exists before the guard is constructed
    // with it.
    KeyGuard guard { clock };
};

TEST_F(KeyGuardTest, SlowsFromTheFifthRefusalAndShutsOutAtTheTwentieth)
{
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Open);
    refuse("10.0.0.5", 4);
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Open);
    refuse("10.0.0.5", 1);
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Slowed);
    refuse("10.0.0.5", 14);
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Slowed);
    refuse("10.0.0.5", 1);
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Blocked);
    EXPECT_EQ(guard.check("10.0.0.6"), KeyGuard::Access::Open) << "another address is not concerned";
}

// Four refusals at minute 0 and one at minute 6 make five, so the address is slowed. At minute 10
// the first four are exactly ten minutes old and no longer count, which leaves one.
TEST_F(KeyGuardTest, CountsOnlyTheLastTenMinutes)
{
    refuse("10.0.0.5", 4);
    clock.advance(6 * kMinute);
    refuse("10.0.0.5", 1);
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Slowed);
    clock.advance(4 * kMinute);
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Open) << "the first four are ten minutes old";

    refuse("10.0.0.7", 19);
    clock.advance(10 * kMinute);
    refuse("10.0.0.7", 1);
    EXPECT_EQ(guard.check("10.0.0.7"), KeyGuard::Access::Open) << "nineteen old refusals and a new one do not shut out";
}

// One unit short of fifteen minutes the address is still blocked; at fifteen it opens, because its
// refusals have by then left the ten-minute window.
TEST_F(KeyGuardTest, ShutsOutForFifteenMinutes)
{
    refuse("10.0.0.5", 20);
    clock.advance(15 * kMinute - 1);
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Blocked);
    clock.advance(1);
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Open)
        << "the refusals that led to it are older than ten minutes";
}

// More than a thousand addresses each refused once, and then a refusal eleven minutes later, put
// idle entries out of date. The blocked address must keep its block through that, and a fresh
// address must still be counted up to Slowed.
TEST_F(KeyGuardTest, ForgetsIdleAddressesWithoutLosingActiveOnes)
{
    refuse("10.0.0.5", 20);
    for (int i = 0; i < 1100; ++i)
        refuse("192.168." + std::to_string(i / 256) + "." + std::to_string(i % 256), 1);
    clock.advance(11 * kMinute);
    refuse("10.9.9.9", 1);
    EXPECT_EQ(guard.check("10.0.0.5"), KeyGuard::Access::Blocked);
    refuse("10.0.0.8", 5);
    EXPECT_EQ(guard.check("10.0.0.8"), KeyGuard::Access::Slowed);
}
