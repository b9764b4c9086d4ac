/*
 * Checks fmt's French-style display text: thousands split by narrow no-break spaces, a comma as
 * the decimal mark, U+2212 for negatives, a no-break space before units, and an em dash for a
 * missing value. Marks and averages are integer hundredths, so the rounding at each precision is
 * pinned down case by case. Dates are written day first, and they are read back only in that
 * order, with an impossible day refused.
 */
#include "core/format.h"
#include "core/clock.h"

#include <gtest/gtest.h>

using namespace moranda;

// U+202F narrow no-break space, U+00A0 no-break space, U+2212 minus sign.
#define NNBSP "\u202F"
#define NBSP "\u00A0"
#define MINUS "\u2212"

TEST(Money, Formats)
{
    struct Case {
        std::optional<double> amount;
        const char* expected;
    } cases[] = {
        { 1234567, "1" NNBSP "234" NNBSP "567" NBSP "GNF" },
        { -2500, MINUS "2" NNBSP "500" NBSP "GNF" },
        { 0, "0" NBSP "GNF" },
        { 999, "999" NBSP "GNF" },
        { 1000, "1" NNBSP "000" NBSP "GNF" },
        { 1234.6, "1" NNBSP "235" NBSP "GNF" },
        { std::nullopt, "\u2014" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmt::money(c.amount), c.expected);
    // The options turn off the currency suffix and use an ordinary space as the separator.
    EXPECT_EQ(fmt::money(1500000, { false, " " }), "1 500 000");
}

TEST(Money, CompactForms)
{
    // 2 345 000 000 is shown in Md and 1 500 000 in M, each with one decimal. Below a million the
    // full figure is kept, as the 950000 case shows.
    EXPECT_EQ(fmt::moneyCompact(2345000000), "2,3" NBSP "Md" NBSP "GNF");
    EXPECT_EQ(fmt::moneyCompact(1500000), "1,5" NBSP "M" NBSP "GNF");
    EXPECT_EQ(fmt::moneyCompact(-2000000, false), MINUS "2" NBSP "M");
    EXPECT_EQ(fmt::moneyCompact(950000), "950" NNBSP "000" NBSP "GNF");
}

TEST(Numbers, DecimalsPercentagesOrdinalsCounts)
{
    EXPECT_EQ(fmt::decimal(12.5), "12,5");
    EXPECT_EQ(fmt::decimal(12.0), "12");
    EXPECT_EQ(fmt::decimal(1234.75, 2), "1" NNBSP "234,75");
    // -0.04 rounds to zero and is shown with no minus sign.
    EXPECT_EQ(fmt::decimal(-0.04), "0");
    // percent takes a fraction: 0.456 becomes 46, and 0.4567 with one decimal becomes 45,7.
    EXPECT_EQ(fmt::percent(0.456), "46" NNBSP "%");
    EXPECT_EQ(fmt::percent(0.4567, 1), "45,7" NNBSP "%");
    EXPECT_EQ(fmt::percent(std::nullopt), "\u2014");
    EXPECT_EQ(fmt::ordinal(1), "1er");
    EXPECT_EQ(fmt::ordinal(2), "2e");
    EXPECT_EQ(fmt::rank(3, true), "3e ex æquo");
    EXPECT_EQ(fmt::count(3, "élève"), "3 élèves");
    EXPECT_EQ(fmt::count(1, "jour"), "1 jour");
    // An irregular plural is passed in explicitly; otherwise an s is added, and a count of 1 stays
    // singular.
    EXPECT_EQ(fmt::count(2, "travail", "travaux"), "2 travaux");
    EXPECT_EQ(fmt::count(1200, "élève"), "1" NNBSP "200 élèves");
}

TEST(Numbers, MarksInHundredths)
{
    struct Case {
        std::int64_t hundredths;
        const char* plain;
        const char* oneDecimal;
        const char* twoDecimals;
    } cases[] = {
        { 1250, "12,5", "12,5", "12,50" },
        { 1200, "12", "12,0", "12,00" },
        { 1525, "15,25", "15,3", "15,25" },
        { 1296, "12,96", "13,0", "12,96" },
        { 5, "0,05", "0,1", "0,05" },
        { 4, "0,04", "0,0", "0,04" },
        { 0, "0", "0,0", "0,00" },
        { 2000, "20", "20,0", "20,00" },
        { 10000, "100", "100,0", "100,00" },
    };
    // Rounding can carry into the units: 1296 is 12,96, which at one decimal becomes 13,0.
    // Likewise 1525 gives 15,3, 5 gives 0,1 and 4 gives 0,0.
    for (const auto& c : cases) {
        EXPECT_EQ(fmt::mark(c.hundredths), c.plain) << c.hundredths;
        EXPECT_EQ(fmt::markFixed(c.hundredths, 1), c.oneDecimal) << c.hundredths;
        EXPECT_EQ(fmt::markFixed(c.hundredths, 2), c.twoDecimals) << c.hundredths;
    }
}

TEST(Numbers, AveragesAndTheirGaps)
{
    const std::pair<std::optional<std::int64_t>, const char*> averages[] = {
        { 1250, "12,50" }, { 900, "9,00" }, { 5, "0,05" }, { 1163, "11,63" }, { -25, "\u22120,25" }, { 285000, "2850,00" },
        { std::nullopt, "\u2014" },
    };
    // Averages always show two decimals and no thousands separator, so 285000 prints as 2850,00.
    for (const auto& [value, text] : averages)
        EXPECT_EQ(fmt::average(value), text) << value.value_or(-1);
    const std::pair<std::int64_t, const char*> gaps[] = {
        { 0, "0,00" }, { 125, "+1,25" }, { -50, "\u22120,50" }, { 7, "+0,07" }, { -1000, "\u221210,00" },
    };
    // Gaps carry an explicit + when positive, while zero has no sign.
    for (const auto& [value, text] : gaps)
        EXPECT_EQ(fmt::markDifference(value), text) << value;
}

TEST(Dates, Formats)
{
    EXPECT_EQ(fmt::date("2026-03-09"), "09/03/2026");
    EXPECT_EQ(fmt::dateShort("2026-03-09"), "09/03");
    EXPECT_EQ(fmt::date(""), "\u2014");
    EXPECT_EQ(fmt::dateTime("2026-03-09T14:05:00.000Z"), "09/03/2026 à 14:05");
    EXPECT_EQ(fmt::instantShort("2026-03-09T14:05:00.000Z"), "09/03 \u00B7 14:05");
    EXPECT_EQ(fmt::time("2026-03-09T14:05:00.000Z"), "14:05");
    // The age goes up on the birthday itself, not the day after it.
    EXPECT_EQ(fmt::ageInYears("2012-05-14", "2026-05-13"), 13);
    EXPECT_EQ(fmt::ageInYears("2012-05-14", "2026-05-14"), 14);
    EXPECT_EQ(fmt::weekdayName("2026-03-09"), "lundi");
    EXPECT_EQ(fmt::weekdayName("2026-03-14"), "samedi");
    EXPECT_EQ(fmt::weekdayName("2026-03-15"), "dimanche");
    // An impossible date gives an empty name rather than the name of a shifted day.
    EXPECT_EQ(fmt::weekdayName("2026-02-30"), "");
    EXPECT_EQ(fmt::monthName(1), "janvier");
    EXPECT_EQ(fmt::monthName(8), "août");
    EXPECT_EQ(fmt::monthName(12), "décembre");
    EXPECT_EQ(fmt::monthName(13), "");
}

// Dates are typed day first whatever the machine's language; an impossible day is refused, never moved.
TEST(Dates, ReadAsTyped)
{
    const std::pair<const char*, std::optional<std::string>> cases[] {
        { "07/04/2012", "2012-04-07" },
        { "7/4/2012", "2012-04-07" },
        { " 07.04.2012 ", "2012-04-07" },
        { "07-04-2012", "2012-04-07" },
        { "29/02/2024", "2024-02-29" },
        { "2012-04-07", "2012-04-07" },
        { "29/02/2025", std::nullopt },
        { "31/04/2026", std::nullopt },
        { "32/01/2026", std::nullopt },
        { "12/13/2026", std::nullopt },
        { "00/01/2026", std::nullopt },
        { "04/07/12", std::nullopt },
        { "07/04/2012/1", std::nullopt },
        { "07//2012", std::nullopt },
        { "07/04/2012 10:00", std::nullopt },
        { "04/7/2o12", std::nullopt },
        { "2012-4-7", std::nullopt },
        { "", std::nullopt },
    };
    // The accepted forms use /, . or - between parts, allow single digits and surrounding spaces,
    // or are already ISO. Refused: a two-digit year, an extra part, an empty part, a trailing
    // time, a letter in the year and ISO without zero padding.
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(fmt::readDate(typed), expected) << typed;

    EXPECT_EQ(fmt::dateInput("2012-04-07"), "07/04/2012");
    // Text that is not an ISO date is handed back as it was typed.
    EXPECT_EQ(fmt::dateInput("31/04/2026"), "31/04/2026");
    EXPECT_EQ(fmt::dateInput(""), "");
}

TEST(Dates, RelativeTime)
{
    std::int64_t now = msFromInstant("2026-03-10T10:00:00.000Z").value();
    struct Case {
        const char* instant;
        const char* expected;
    } cases[] = {
        { "2026-03-10T09:59:30.000Z", "à l'instant" },
        { "2026-03-10T09:55:00.000Z", "il y a 5 min" },
        { "2026-03-10T07:10:00.000Z", "il y a 2 h" },
        { "2026-03-09T18:05:00.000Z", "hier à 18:05" },
        { "2026-03-01T09:15:00.000Z", "le 01/03 à 09:15" },
        { "", "jamais" },
    };
    // Elapsed hours are rounded down: 07:10 to 10:00 is 2 h 50, shown as "il y a 2 h". The
    // previous calendar day becomes "hier", and anything older shows its date.
    for (const auto& c : cases)
        EXPECT_EQ(fmt::relative(c.instant, now), c.expected) << c.instant;
}

TEST(Names, DisplayInitialsFormalPrintSafe)
{
    EXPECT_EQ(fmt::displayName("Sow", "Awa"), "SOW Awa");
    // The surname is trimmed and uppercased, accents included.
    EXPECT_EQ(fmt::displayName(" Barry-Bérété ", "Élise"), "BARRY-BÉRÉTÉ Élise");
    EXPECT_EQ(fmt::initials("élie", "awa"), "ÉA");
    EXPECT_EQ(fmt::formalName("M.", "DIALLO"), "M. Diallo");
    // printSafe swaps U+2212 for an ASCII hyphen and the narrow no-break space for a plain
    // no-break space.
    EXPECT_EQ(fmt::printSafe(MINUS "1" NNBSP "000"), "-1" NBSP "000");
}
