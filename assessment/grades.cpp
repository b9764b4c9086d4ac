/*
 * Implements grade entry rules that need no store: reading a cell's text as a mark or an absence
 * code, splitting a pasted column and spreading it over grid rows, reporting a paste, bringing
 * marks to /20 and computing column statistics. A cell's text is trimmed, then matched as a code
 * alias on a lowercased copy with collapsed spaces; failing that, it is read as a digit string
 * whose first comma becomes a point, turned into integer hundredths and checked against the scale.
 * mapPastedColumn sends each pasted cell through parseCell. columnStats converts each mark with
 * onTwenty, which rounds through divRound. A one-time static initializer registers the display
 * labels of the stored codes, and parseCell references it.
 */
#include "assessment/grades.h"

#include "core/format.h"
#include "core/history.h"
#include "core/records.h"

#include <algorithm>
#include <stdexcept>

namespace moranda {

namespace {

    // The codes of these tables read as the entry screen names them in the history and the journal.
    const bool kCodesRegistered = [] {
        // Each registration turns a stored code into its label and passes any unknown code through
        // unchanged.
        registerFieldCodes("evaluations", "kind", [](const std::string& code) {
            return code == "devoir" ? std::string("Devoir") : code == "composition" ? std::string("Composition") : code;
        });
        registerFieldCodes("evaluations", "status", [](const std::string& code) {
            return code == "brouillon" ? std::string("Brouillon") : code == "validee" ? std::string("Validée") : code;
        });
        // Evaluation and grade codes share gradeCodeLabel, so "A" reads "Abs." in both tables.
        registerFieldCodes("evaluations", "code", [](const std::string& code) { return gradeCodeLabel(code); });
        registerFieldCodes("grades", "code", [](const std::string& code) { return gradeCodeLabel(code); });
        registerFieldCodes("gradeRequests", "status", [](const std::string& code) {
            return code == "en_attente" ? std::string("En attente")
                : code == "acceptee"    ? std::string("Acceptée")
                : code == "refusee"     ? std::string("Refusée")
                                        : code;
        });
        return true;
    }();

    bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Spaces, tabs and the no-break spaces a spreadsheet puts in numbers.
    std::size_t spaceLength(std::string_view text, std::size_t at)
    {
        // Returns the byte length of the white space at `at`: 1 for ASCII, 2 for the UTF-8
        // no-break space, 3 for the narrow no-break and thin spaces, or 0. `at` must be a valid
        // index.
        char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
            return 1;
        // substr stops at the end of the text, so a sequence cut short by the end simply fails to
        // match.
        if (text.substr(at, 2) == "\u00A0")
            return 2;
        if (text.substr(at, 3) == "\u202F" || text.substr(at, 3) == "\u2009")
            return 3;
        return 0;
    }

    std::string trimmed(std::string_view text)
    {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t n = spaceLength(text, start);
            if (!n)
                break;
            start += n;
        }
        std::size_t end = text.size();
        while (end > start) {
            std::size_t n = 0;
            // Tries a 1-, 2- and then 3-byte space ending at `end`; the length check keeps the
            // probe from reaching before `start`. For "12" followed by U+202F, only the 3-byte
            // probe matches, and end drops by 3.
            for (std::size_t len : { 1u, 2u, 3u })
                if (end - start >= len && spaceLength(text, end - len) == len) {
                    n = len;
                    break;
                }
            if (!n)
                break;
            end -= n;
        }
        return std::string(text.substr(start, end - start));
    }

    // Lower case (the aliases are plain letters) and every run of white space as one space.
    std::string collapsedLower(std::string_view text)
    {
        std::string out;
        bool space = false;
        for (std::size_t i = 0; i < text.size();) {
            if (std::size_t n = spaceLength(text, i)) {
                space = true;
                i += n;
                continue;
            }
            // A space is written only between two kept characters, so leading and trailing runs
            // vanish: "  Abs.   NJ " becomes "abs. nj".
            if (space && !out.empty())
                out += ' ';
            space = false;
            char c = text[i++];
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    }

    std::optional<std::string> codeOfAlias(const std::string& alias)
    {
        // Only exact matches count, after collapsedLower; "abs nj" and "absnj" both give N.
        static const std::pair<const char*, const char*> aliases[] = { { "a", "A" }, { "abs", "A" }, { "abs.", "A" },
            { "n", "N" }, { "nj", "N" }, { "abs nj", "N" }, { "abs. nj", "N" }, { "absnj", "N" }, { "d", "D" },
            { "disp", "D" }, { "disp.", "D" } };
        for (const auto& [typed, code] : aliases)
            if (alias == typed)
                return std::string(code);
        return std::nullopt;
    }

    // One to three digits, then optionally a point and one or two digits.
    std::optional<std::int64_t> hundredthsOf(const std::string& number)
    {
        std::size_t i = 0;
        while (i < number.size() && isDigit(number[i]))
            ++i;
        // More than three whole digits is refused, so a result is at most 99999 hundredths.
        if (i == 0 || i > 3)
            return std::nullopt;
        std::int64_t whole = std::stoll(number.substr(0, i));
        std::int64_t cents = 0;
        if (i < number.size()) {
            if (number[i] != '.')
                return std::nullopt;
            std::string decimals = number.substr(i + 1);
            if (decimals.empty() || decimals.size() > 2 || !std::all_of(decimals.begin(), decimals.end(), isDigit))
                return std::nullopt;
            // A single decimal is tenths: "12.5" gives 1250, "12.05" gives 1205.
            cents = std::stoll(decimals) * (decimals.size() == 1 ? 10 : 1);
        }
        return whole * 100 + cents;
    }

    // Adds an s only above one, so 0 and 1 stay singular.
    std::string plural(std::size_t n, const char* word) { return std::string(word) + (n > 1 ? "s" : ""); }

}

GradeValue gradeValueOf(const Grade& grade) { return { grade.value, grade.code }; }

std::string gradeCodeLabel(std::string_view code)
{
    if (code == "A")
        return "Abs.";
    if (code == "N")
        return "Abs. NJ";
    if (code == "D")
        return "Disp.";
    return std::string(code);
}

std::string gradeText(const GradeValue& grade)
{
    // A code takes precedence over a value when both are set.
    if (grade.code)
        return gradeCodeLabel(*grade.code);
    if (grade.value)
        return fmt::mark(*grade.value);
    return "vide";
}

ParsedCell parseCell(std::string_view text, std::int64_t maxScore)
{
    (void)kCodesRegistered;
    ParsedCell out;
    std::string shown = trimmed(text);
    if (shown.empty() || shown == "-" || shown == "\u2014")
        return out;
    // Aliases are tried before numbers, so "a" never reaches digit parsing.
    if (auto code = codeOfAlias(collapsedLower(shown))) {
        out.kind = ParsedCell::Kind::Grade;
        out.grade.code = *code;
        return out;
    }
    // Inner spaces are dropped and only the first comma becomes a point. "1 2,5" reads 12.5, while
    // "12,5,0" keeps a comma in its decimals and is refused.
    std::string number;
    bool commaSeen = false;
    for (std::size_t i = 0; i < shown.size();) {
        if (std::size_t n = spaceLength(shown, i)) {
            i += n;
            continue;
        }
        char c = shown[i++];
        if (c == ',' && !commaSeen) {
            commaSeen = true;
            c = '.';
        }
        number += c;
    }
    auto value = hundredthsOf(number);
    if (!value) {
        out.kind = ParsedCell::Kind::Invalid;
        out.message = "« " + shown + " » n'est pas une note valide";
        return out;
    }
    // With maxScore 20, "20,5" gives 2050, which is above 2000 and gets the range message.
    if (*value < 0 || *value > maxScore * 100) {
        out.kind = ParsedCell::Kind::Invalid;
        out.message = "la note doit être entre 0 et " + std::to_string(maxScore);
        return out;
    }
    out.kind = ParsedCell::Kind::Grade;
    out.grade.value = *value;
    return out;
}

std::vector<std::string> splitPastedColumn(std::string_view text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // "\r\n" ends one line; a lone "\r" or "\n" also ends a line.
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // The last line is kept even without a final break, and the loop below drops every trailing
    // blank line: "a\n\n" gives ["a"], and an empty text gives [].
    lines.push_back(line);
    while (!lines.empty() && trimmed(lines.back()).empty())
        lines.pop_back();
    // Only the text before the first tab is kept, so a multi-column paste contributes its first
    // column.
    for (auto& cell : lines)
        if (auto tab = cell.find('\t'); tab != std::string::npos)
            cell.erase(tab);
    return lines;
}

PasteMapping mapPastedColumn(
    const std::vector<std::string>& cells, std::size_t firstRow, std::size_t rowCount, std::int64_t maxScore)
{
    PasteMapping out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Blank cells are skipped before the overflow check, so they count neither as overflow nor
        // as pasted.
        if (trimmed(cells[i]).empty())
            continue;
        std::size_t row = firstRow + i;
        if (row >= rowCount) {
            ++out.overflow;
            continue;
        }
        // Every non-blank cell inside the grid counts as pasted, rejected ones included. A "-"
        // cell counts too, yet yields neither an assignment nor a rejection.
        ++out.pasted;
        ParsedCell parsed = parseCell(cells[i], maxScore);
        if (parsed.kind == ParsedCell::Kind::Invalid)
            out.rejected.push_back({ row, cells[i], parsed.message });
        else if (parsed.kind == ParsedCell::Kind::Grade)
            out.assignments.push_back({ row, parsed.grade });
    }
    return out;
}

// For 3 pasted cells with rejections on rows 2 and 6 (from 0), this gives "3 valeurs collées · 2
// valeurs rejetées (lignes 3, 7)".
std::string pasteReport(const PasteMapping& mapping)
{
    std::string out = std::to_string(mapping.pasted) + " " + plural(mapping.pasted, "valeur") + " "
        + plural(mapping.pasted, "collée");
    if (!mapping.rejected.empty()) {
        std::size_t k = mapping.rejected.size();
        std::string rows;
        for (const auto& rejection : mapping.rejected)
            rows += (rows.empty() ? "" : ", ") + std::to_string(rejection.row + 1);
        out += " · " + std::to_string(k) + " " + plural(k, "valeur") + " " + plural(k, "rejetée") + " ("
            + plural(k, "ligne") + " " + rows + ")";
    }
    if (mapping.overflow)
        out += " · " + std::to_string(mapping.overflow) + " au-delà de la dernière ligne "
            + plural(mapping.overflow, "ignorée");
    return out;
}

std::int64_t divRound(std::int64_t numerator, std::int64_t divisor)
{
    if (divisor <= 0)
        throw std::logic_error("divRound: diviseur nul");
    if (numerator < 0)
        return -divRound(-numerator, divisor);
    // For example, 7/2 gives (14 + 2) / 4 = 4, and -7/2 gives -4.
    return (2 * numerator + divisor) / (2 * divisor);
}

std::int64_t onTwenty(std::int64_t value, std::int64_t maxScore)
{
    // Otherwise 1333 on /30 gives divRound(26660, 30) = 889. A scale of 0 throws through divRound.
    if (maxScore == 20)
        return value;
    return divRound(value * 20, maxScore);
}

const char* const kBucketLabels[5] = { "0–5", "5–10", "10–12", "12–14", "14–20" };

ColumnStats columnStats(const std::vector<ColumnRow>& rows, std::int64_t maxScore)
{
    ColumnStats stats;
    std::int64_t sum = 0;
    // Each row lands in exactly one case, in order: invalid text, then empty, then a code ("D" is
    // exempt, any other code is absent), then a mark on /20 that feeds min, max, the average and
    // one bucket.
    for (const auto& row : rows) {
        ++stats.total;
        if (row.invalid) {
            ++stats.invalid;
            continue;
        }
        if (row.grade.empty()) {
            ++stats.missing;
            continue;
        }
        ++stats.entered;
        if (row.grade.code) {
            if (*row.grade.code == "D")
                ++stats.exempt;
            else
                ++stats.absents;
            continue;
        }
        std::int64_t mark = onTwenty(*row.grade.value, maxScore);
        ++stats.valueCount;
        sum += mark;
        stats.max = stats.max ? std::max(*stats.max, mark) : mark;
        stats.min = stats.min ? std::min(*stats.min, mark) : mark;
        // Marks are hundredths on /20, so a mark of exactly 10 (1000) is not below10 and falls in
        // the 10–12 bucket.
        if (mark < 1000)
            ++stats.below10;
        int bucket = mark < 500 ? 0 : mark < 1000 ? 1 : mark < 1200 ? 2 : mark < 1400 ? 3 : 4;
        ++stats.buckets[bucket];
    }
    // The average stays unset when no row holds a mark. It is rounded half up: marks 1000 and 1001
    // average to 1001.
    if (stats.valueCount)
        stats.average = divRound(sum, stats.valueCount);
    return stats;
}

}
