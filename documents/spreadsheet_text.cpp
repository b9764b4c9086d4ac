/*
 * Turns header labels into comparison keys, and turns dates typed by hand into ISO form; the two
 * functions share no state.
 */
#include "documents/spreadsheet.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdio>
#include <regex>

namespace moranda::documents {

std::string headerKey(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    // NFD splits an accented letter into its base letter and a combining mark. The a–z filter then
    // drops the mark, so 'N° élève' gives 'neleve'.
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString source
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
    // If normalisation fails the text is used as it is, and accented letters are then dropped
    // whole.
    if (U_FAILURE(status))
        decomposed = source;
    std::string key;
    // Steps by code point, so a surrogate pair is read as one character.
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        UChar32 c = u_tolower(decomposed.char32At(i));
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key.push_back(static_cast<char>(c));
    }
    return key;
}

std::optional<std::string> parseDate(std::string_view text)
{
    // Compiled once, as function statics.
    static const std::regex iso(R"(^(\d{4})-(\d{1,2})-(\d{1,2})$)");
    static const std::regex french(R"(^(\d{1,2})[/.-](\d{1,2})[/.-](\d{2,4})$)");
    std::string trimmed(text);
    // All-blank text is emptied by this erase, and the next one then erases nothing.
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);

    int year = 0;
    int month = 0;
    int day = 0;
    std::smatch m;
    if (std::regex_match(trimmed, m, iso)) {
        year = std::stoi(m[1]);
        month = std::stoi(m[2]);
        day = std::stoi(m[3]);
    } else if (std::regex_match(trimmed, m, french)) {
        day = std::stoi(m[1]);
        month = std::stoi(m[2]);
        year = std::stoi(m[3]);
        // '05/06/99' gives year 1999 and '05/06/50' gives 2050. Three- and four-digit years are
        // used as written.
        if (m[3].length() == 2)
            year += year > 50 ? 1900 : 2000;
    } else {
        return std::nullopt;
    }
    std::chrono::year_month_day date { std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
        std::chrono::day(static_cast<unsigned>(day)) };
    // Rejects days the month lacks: '31/04/21' matches the pattern but gives nothing.
    if (!date.ok())
        return std::nullopt;
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
    return std::string(out);
}

}
