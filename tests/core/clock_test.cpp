/*
 * Checks the calendar helpers on ISO date strings, the conversions between instants and
 * milliseconds, and how AppClock layers a demonstration date over a real clock. Each addDays case
 * is also run through daysBetween, so the two helpers must agree in both directions. The
 * daylight-saving test changes TZ for the whole process and puts it back at the end, so the tests
 * after it still run in the zone they expect.
 */
#include "core/clock.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace moranda;

TEST(CalendarArithmetic, DatesAsText)
{
    struct Case {
        const char* date;
        int days;
        const char* expected;
    } cases[] = {
        { "2025-03-30", 1, "2025-03-31" },
        { "2024-02-28", 1, "2024-02-29" },
        { "2025-02-28", 1, "2025-03-01" },
        { "2025-12-31", 1, "2026-01-01" },
        { "2026-01-01", -1, "2025-12-31" },
        { "2025-10-26", 7, "2025-11-02" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addDays(c.date, c.days), c.expected) << c.date;
        // The sign matters: from 2026-01-01 to 2025-12-31 daysBetween must give -1, the same
        // offset that addDays was given.
        EXPECT_EQ(daysBetween(c.date, c.expected), c.days) << c.date;
    }
    EXPECT_EQ(mondayOf("2026-03-29"), "2026-03-23"); // a Sunday goes back six days
    EXPECT_EQ(mondayOf("2026-03-23"), "2026-03-23");
    EXPECT_TRUE(isWeekend("2026-03-28"));
    EXPECT_TRUE(isWeekend("2026-03-29"));
    EXPECT_FALSE(isWeekend("2026-03-27"));
    EXPECT_EQ(weekday("2026-03-23"), 1);
}

TEST(CalendarArithmetic, InvalidDatesAreRecognised)
{
    // Each string breaks one rule: day 32, 31 February in a non-leap year, month 13, a month
    // without its leading zero, empty text, and a trailing character after a valid date.
    for (const char* bad : { "1999-12-32", "2003-02-31", "2026-13-01", "2026-3-01", "", "2026-03-01x" })
        EXPECT_FALSE(isValidDate(bad)) << bad;
    EXPECT_TRUE(isValidDate("2024-02-29"));
}

TEST(CalendarArithmetic, DaylightSavingNeverShiftsADate)
{
    const char* previous = std::getenv("TZ");
    // The value is copied before setenv runs, because the pointer returned by getenv may not
    // survive a change to the environment.
    std::string saved = previous ? previous : "";
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    // 2025-03-30 and 2025-10-26 are the days the clocks change in that zone, so date arithmetic
    // that went through local time could land an hour off and on the wrong day.
    EXPECT_EQ(addDays("2025-03-30", 1), "2025-03-31");
    EXPECT_EQ(daysBetween("2025-03-29", "2025-03-31"), 2);
    EXPECT_EQ(addDays("2025-10-26", 1), "2025-10-27");
    setenv("TZ", saved.c_str(), 1);
    tzset();
}

TEST(Instants, RoundTripWithMilliseconds)
{
    EXPECT_EQ(instantFromMs(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(instantFromMs(1774690860123), "2026-03-28T09:41:00.123Z");
    EXPECT_EQ(msFromInstant("2026-03-28T09:41:00.123Z"), 1774690860123);
    EXPECT_EQ(msFromInstant("2026-03-28T09:41:00Z"), 1774690860000);
    EXPECT_FALSE(msFromInstant("2026-03-28").has_value());
    EXPECT_FALSE(msFromInstant("pas une date").has_value());
}

TEST(AppClockTest, DemonstrationDateKeepsTheRealTimeOfDay)
{
    // Conakry is on UTC all year round; the tests run in that time zone.
    support::FixedClock real(msFromInstant("2026-12-15T09:41:07.250Z").value());
    // Only the date is replaced: the time of day and milliseconds still come from the real clock,
    // realNowMs is untouched, and an empty demo date goes back to the real date.
    AppClock clock(real);
    EXPECT_EQ(clock.today(), "2026-12-15");
    clock.setDemoDate("2026-03-28");
    EXPECT_EQ(clock.today(), "2026-03-28");
    EXPECT_EQ(clock.timeOfDay(), "09:41");
    EXPECT_EQ(clock.nowInstant(), "2026-03-28T09:41:07.250Z");
    EXPECT_EQ(clock.realNowMs(), real.realNowMs());
    clock.setDemoDate("");
    EXPECT_EQ(clock.today(), "2026-12-15");
}
