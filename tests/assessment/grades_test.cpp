/*
 * Table-driven tests of the grade-entry helpers: parseCell turning typed text into a mark, a code,
 * a blank or an error under a scale; gradeText rendering a grade back; splitPastedColumn and
 * mapPastedColumn turning clipboard text into row assignments that pasteReport summarises; and
 * columnStats with onTwenty summarising a column brought to the twenty scale. Marks are held in
 * hundredths throughout, so 12,5 is 1250. Each case streams its input on failure so the broken row
 * shows in the output.
 */
#include "assessment/grades.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

// Same builders as the fixture's markOf and codeOf, kept local to this file.
GradeValue mark(std::int64_t hundredths) { return { hundredths, std::nullopt }; }
GradeValue code(const char* letter) { return { std::nullopt, std::string(letter) }; }

}

TEST(ParseCell, ReadsMarksCodesAndBlanks)
{
    using Kind = ParsedCell::Kind;
    // The cases fix the reading rules: comma or dot as separator, spaces around it and a no-break
    // space between digits ignored, but an ordinary space inside digits rejected; at most two
    // decimals; no leading or trailing separator and no sign; "-" or an em dash means blank; A,
    // ABS and Abs. give code A; N, NJ and spaced or joined "abs nj" give N, while "abs.nj" is
    // rejected; out-of-range marks name the scale in the message.
    struct Case {
        const char* typed;
        std::int64_t scale;
        Kind kind;
        GradeValue grade;
        const char* message;
    } cases[] = {
        { "12,5", 20, Kind::Grade, mark(1250), "" },
        { "12.5", 20, Kind::Grade, mark(1250), "" },
        { "12 , 5", 20, Kind::Grade, mark(1250), "" },
        { "  7,25 ", 20, Kind::Grade, mark(725), "" },
        { "0", 20, Kind::Grade, mark(0), "" },
        { "20", 20, Kind::Grade, mark(2000), "" },
        { "20,00", 20, Kind::Grade, mark(2000), "" },
        { "17,5", 40, Kind::Grade, mark(1750), "" },
        { "10", 10, Kind::Grade, mark(1000), "" },
        { "100", 100, Kind::Grade, mark(10000), "" },
        { "1\u00A02", 20, Kind::Grade, mark(1200), "" },
        { "", 20, Kind::Empty, {}, "" },
        { "   ", 20, Kind::Empty, {}, "" },
        { "-", 20, Kind::Empty, {}, "" },
        { " \u2014 ", 20, Kind::Empty, {}, "" },
        { "a", 20, Kind::Grade, code("A"), "" },
        { "ABS", 20, Kind::Grade, code("A"), "" },
        { "Abs.", 20, Kind::Grade, code("A"), "" },
        { "n", 20, Kind::Grade, code("N"), "" },
        { "NJ", 20, Kind::Grade, code("N"), "" },
        { "abs nj", 20, Kind::Grade, code("N"), "" },
        { "ABS  NJ", 20, Kind::Grade, code("N"), "" },
        { "abs. nj", 20, Kind::Grade, code("N"), "" },
        { "AbsNJ", 20, Kind::Grade, code("N"), "" },
        { "D", 20, Kind::Grade, code("D"), "" },
        { "disp", 20, Kind::Grade, code("D"), "" },
        { "Disp.", 20, Kind::Grade, code("D"), "" },
        { "abs.nj", 20, Kind::Invalid, {}, "« abs.nj » n'est pas une note valide" },
        { "12,555", 20, Kind::Invalid, {}, "« 12,555 » n'est pas une note valide" },
        { "1 000", 20, Kind::Invalid, {}, "« 1 000 » n'est pas une note valide" },
        { "12,5,5", 20, Kind::Invalid, {}, "« 12,5,5 » n'est pas une note valide" },
        { "12.", 20, Kind::Invalid, {}, "« 12. » n'est pas une note valide" },
        { ",5", 20, Kind::Invalid, {}, "« ,5 » n'est pas une note valide" },
        { "-3", 20, Kind::Invalid, {}, "« -3 » n'est pas une note valide" },
        { "douze", 20, Kind::Invalid, {}, "« douze » n'est pas une note valide" },
        { " x ", 20, Kind::Invalid, {}, "« x » n'est pas une note valide" },
        { "20,01", 20, Kind::Invalid, {}, "la note doit être entre 0 et 20" },
        { "10,5", 10, Kind::Invalid, {}, "la note doit être entre 0 et 10" },
        { "999", 100, Kind::Invalid, {}, "la note doit être entre 0 et 100" },
    };
    for (const auto& c : cases) {
        // message stays empty for every accepted or blank cell.
        ParsedCell parsed = parseCell(c.typed, c.scale);
        EXPECT_EQ(parsed.kind, c.kind) << c.typed;
        EXPECT_EQ(parsed.grade, c.grade) << c.typed;
        EXPECT_EQ(parsed.message, c.message) << c.typed;
    }
}

TEST(GradeText, CodesMarksAndNothing)
{
    // Codes render as labels, marks drop trailing zeros and use a comma, and an empty grade reads
    // "vide".
    EXPECT_EQ(gradeText(code("A")), "Abs.");
    EXPECT_EQ(gradeText(code("N")), "Abs. NJ");
    EXPECT_EQ(gradeText(code("D")), "Disp.");
    EXPECT_EQ(gradeText(mark(1250)), "12,5");
    EXPECT_EQ(gradeText(mark(1200)), "12");
    EXPECT_EQ(gradeText(mark(1525)), "15,25");
    EXPECT_EQ(gradeText({}), "vide");
}

TEST(PastedColumn, SplitsLinesAndKeepsTheFirstCell)
{
    // Lines split on \n, \r\n or \r and keep only text before the first tab; blank lines inside
    // are kept as "", trailing ones (spaces or a lone tab) are dropped, so "\n\n" gives no cells.
    struct Case {
        const char* text;
        std::vector<std::string> cells;
    } cases[] = {
        { "12\n13,5\n14", { "12", "13,5", "14" } },
        { "12\r\n13\r\n", { "12", "13" } },
        { "12\r13\r", { "12", "13" } },
        { "12\tDIALLO\n\tSOW\n14\t\t", { "12", "", "14" } },
        { "12\n\n14\n  \n\t\n", { "12", "", "14" } },
        { "", {} },
        { "\n\n", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitPastedColumn(c.text), c.cells) << c.text;
}

TEST(PastedColumn, MapsCellsOntoRows)
{
    // Thirty cells from row 25 (the 25th student, counted from 1) of a 40-student class: 16 land, 14 overflow.
    std::vector<std::string> thirty;
    // i % 21 keeps every value between 0 and 20, so all are valid; the sixteenth cell, i = 15,
    // gives the last landed mark 15.
    for (int i = 0; i < 30; ++i)
        thirty.push_back(std::to_string(i % 21));
    // Arguments are cells, 0-based start row, row count and scale: rows 24 to 39 take 16 cells,
    // leaving 30 − 16 = 14.
    PasteMapping mapping = mapPastedColumn(thirty, 24, 40, 20);
    EXPECT_EQ(mapping.pasted, 16u);
    EXPECT_EQ(mapping.overflow, 14u);
    ASSERT_EQ(mapping.assignments.size(), 16u);
    EXPECT_EQ(mapping.assignments.front().row, 24u);
    EXPECT_EQ(mapping.assignments.back().row, 39u);
    EXPECT_EQ(mapping.assignments.back().grade, mark(1500));
    EXPECT_EQ(pasteReport(mapping), "16 valeurs collées · 14 au-delà de la dernière ligne ignorées");

    // A blank cell leaves its row alone and the next cells keep their rows; "-" counts but changes nothing;
    // invalid cells are rejected with their row and raw text.
    mapping = mapPastedColumn({ "12", "", "abs", "-", "23", "x", "9,5" }, 0, 10, 20);
    // Six counted = the six non-blank cells, rejected ones included; "-" on row 3 counts but makes
    // no assignment.
    EXPECT_EQ(mapping.pasted, 6u);
    EXPECT_EQ(mapping.overflow, 0u);
    ASSERT_EQ(mapping.assignments.size(), 3u);
    EXPECT_EQ(mapping.assignments[0].row, 0u);
    EXPECT_EQ(mapping.assignments[1].row, 2u);
    EXPECT_EQ(mapping.assignments[1].grade, code("A"));
    EXPECT_EQ(mapping.assignments[2].row, 6u);
    EXPECT_EQ(mapping.assignments[2].grade, mark(950));
    ASSERT_EQ(mapping.rejected.size(), 2u);
    EXPECT_EQ(mapping.rejected[0].row, 4u);
    EXPECT_EQ(mapping.rejected[0].raw, "23");
    EXPECT_EQ(mapping.rejected[0].message, "la note doit être entre 0 et 20");
    EXPECT_EQ(mapping.rejected[1].row, 5u);
    // Rejected rows are listed 1-based, so rows 4 and 5 read "lignes 5, 6".
    EXPECT_EQ(pasteReport(mapping), "6 valeurs collées · 2 valeurs rejetées (lignes 5, 6)");
}

TEST(PastedColumn, ReportAgreesWithItsCounts)
{
    // Wording turns singular at 0 and 1, and the rejected and overflow parts appear only when
    // non-zero; row 2 is shown as "ligne 3".
    PasteMapping one;
    one.pasted = 1;
    EXPECT_EQ(pasteReport(one), "1 valeur collée");
    one.rejected.push_back({ 2, "z", "" });
    one.overflow = 1;
    EXPECT_EQ(pasteReport(one), "1 valeur collée · 1 valeur rejetée (ligne 3) · 1 au-delà de la dernière ligne ignorée");
    PasteMapping none;
    EXPECT_EQ(pasteReport(none), "0 valeur collée");
}

TEST(ColumnStatistics, CountsAndOnTwentyValues)
{
    // The flag marks a row as invalid: the flagged blank counts as invalid and the unflagged one
    // as missing, so entered = 9 − 2 = 7, absents are the A and N codes, exempt is D, and only the
    // four marks give values.
    std::vector<ColumnRow> rows {
        { mark(1250), false },
        { mark(1342), false },
        { code("A"), false },
        { code("N"), false },
        { code("D"), false },
        { {}, false },
        { {}, true },
        { mark(450), false },
        { mark(1000), false },
    };
    ColumnStats stats = columnStats(rows, 20);
    EXPECT_EQ(stats.total, 9);
    EXPECT_EQ(stats.invalid, 1);
    EXPECT_EQ(stats.missing, 1);
    EXPECT_EQ(stats.entered, 7);
    EXPECT_EQ(stats.absents, 2);
    EXPECT_EQ(stats.exempt, 1);
    EXPECT_EQ(stats.valueCount, 4);
    // (1250 + 1342 + 450 + 1000) / 4 = 1010.5, rounded half up.
    EXPECT_EQ(stats.average, 1011);
    EXPECT_EQ(stats.max, 1342);
    EXPECT_EQ(stats.min, 450);
    // Only 4,5 counts; 10 exactly is not below ten.
    EXPECT_EQ(stats.below10, 1);
    // 4,5 falls in the first bucket, 10 in the third, 12,5 and 13,42 in the fourth.
    std::int64_t expected[5] = { 1, 0, 1, 2, 0 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(stats.buckets[i], expected[i]) << kBucketLabels[i];

    // A single blank row gives no values, so average and max come back empty.
    ColumnStats empty = columnStats({ { {}, false } }, 20);
    EXPECT_EQ(empty.valueCount, 0);
    EXPECT_FALSE(empty.average);
    EXPECT_FALSE(empty.max);
}

TEST(ColumnStatistics, OtherScalesComeBackToTwenty)
{
    // onTwenty rescales hundredths to the twenty scale, value × 20 / scale rounded half up: 1750
    // on 40 is exactly 875.
    struct Case {
        std::int64_t value;
        std::int64_t scale;
        std::int64_t onTwenty;
    } cases[] = {
        { 1000, 10, 2000 },
        { 1750, 40, 875 },
        // 7 / 30 × 20 = 4,666… → 4,67.
        { 700, 30, 467 },
        // 1 / 40 × 20 = 0,5 exactly; 0,01 / 40 × 20 = 0,005 → 0,01 (half up).
        { 100, 40, 50 },
        { 1, 40, 1 },
        { 1234, 20, 1234 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(onTwenty(c.value, c.scale), c.onTwenty) << c.value << " / " << c.scale;

    // Each mark is converted before comparing, so max and min are in twenty units: 40/40 becomes
    // 2000 and 17,5/40 becomes 875.
    ColumnStats stats = columnStats({ { mark(1750), false }, { mark(4000), false } }, 40);
    EXPECT_EQ(stats.max, 2000);
    EXPECT_EQ(stats.min, 875);
    // (875 + 2000) / 2 = 1437.5 → 1438; the bucket of 8,75 is "5–10".
    EXPECT_EQ(stats.average, 1438);
    EXPECT_EQ(stats.buckets[1], 1);
    EXPECT_EQ(stats.buckets[4], 1);
}
