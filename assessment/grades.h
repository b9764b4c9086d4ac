#pragma once

// Grade values and the rules of grade entry that need no store: reading a typed or pasted text as a grade,
// spreading a pasted column over the rows of the grid, the statistics of a column and how a grade reads.
// Marks are integer hundredths on the evaluation's own scale (17,5 on a scale of 40 is 1750); nothing here
// uses floating point.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

struct Grade;

// A grade value: a mark in hundredths, or one of the codes "A" (absent, justified), "N" (absent, unjustified),
// "D" (exempted). Neither set means nothing entered.
struct GradeValue {
    std::optional<std::int64_t> value;
    std::optional<std::string> code;

    bool empty() const { return !value && !code; }
    bool operator==(const GradeValue&) const = default;
};

GradeValue gradeValueOf(const Grade& grade);

// "Abs.", "Abs. NJ", "Disp.", the mark without useless zeros (12,5), or "vide" when nothing is entered.
std::string gradeText(const GradeValue& grade);
// The label of a code: "Abs.", "Abs. NJ", "Disp."; the code itself when unknown.
std::string gradeCodeLabel(std::string_view code);

// What a cell's text says.
struct ParsedCell {
    enum class Kind { Empty, Grade, Invalid };
    Kind kind = Kind::Empty;
    GradeValue grade;
    std::string message;
};

// Reads a cell typed or pasted on an evaluation of scale `maxScore`: blank, "-" or "—" is empty; the aliases
// of the codes (a, abs, abs. / n, nj, abs nj, abs. nj, absnj / d, disp, disp.) in any case and spacing; else
// up to three digits and up to two decimals after a comma or a point, white space ignored, at most the scale.
ParsedCell parseCell(std::string_view text, std::int64_t maxScore);

// The first cell of each line of a pasted text (the text before its first tab), trailing blank lines dropped;
// CR LF and CR count as line breaks.
std::vector<std::string> splitPastedColumn(std::string_view text);

struct PasteAssignment {
    std::size_t row = 0;
    GradeValue grade;
};
struct PasteRejection {
    std::size_t row = 0;
    std::string raw;
    std::string message;
};
struct PasteMapping {
    std::vector<PasteAssignment> assignments;
    std::vector<PasteRejection> rejected;
    std::size_t pasted = 0;
    std::size_t overflow = 0;
};

// Spreads the cells over the rows from `firstRow` on, in a grid of `rowCount` rows: the i-th cell goes to row
// firstRow + i, a blank cell leaves its row alone, cells past the last row are counted in `overflow`.
// Rows are counted from 0.
PasteMapping mapPastedColumn(const std::vector<std::string>& cells, std::size_t firstRow, std::size_t rowCount,
    std::int64_t maxScore);

// "{p} valeur(s) collée(s)", then " · {k} valeur(s) rejetée(s) (ligne(s) 3, 7)" and " · {o} au-delà de la
// dernière ligne ignorée(s)" when there are some; rows are shown counted from 1.
std::string pasteReport(const PasteMapping& mapping);

// A mark on scale `maxScore` brought to /20, rounded half up to the hundredth.
std::int64_t onTwenty(std::int64_t value, std::int64_t maxScore);
// The quotient rounded to the nearest integer, halves away from zero: floor((2a + b) / 2b) for a >= 0, and
// -divRound(-a, b) for a < 0. A divisor of 0 or less is a programming fault (std::logic_error).
std::int64_t divRound(std::int64_t numerator, std::int64_t divisor);

// One row of the grid as the statistics see it: its effective grade, or an invalid typed text.
struct ColumnRow {
    GradeValue grade;
    bool invalid = false;
};

struct ColumnStats {
    std::int64_t total = 0;
    std::int64_t invalid = 0;
    std::int64_t missing = 0;
    std::int64_t entered = 0;
    std::int64_t absents = 0;
    std::int64_t exempt = 0;
    std::int64_t valueCount = 0;
    // On /20, in hundredths.
    std::optional<std::int64_t> average;
    std::optional<std::int64_t> max;
    std::optional<std::int64_t> min;
    std::int64_t below10 = 0;
    // "0–5", "5–10", "10–12", "12–14", "14–20".
    std::int64_t buckets[5] = { 0, 0, 0, 0, 0 };
};
extern const char* const kBucketLabels[5];

ColumnStats columnStats(const std::vector<ColumnRow>& rows, std::int64_t maxScore);

}
