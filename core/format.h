#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one formatting module for screens and documents. Nothing here reads the process locale.
namespace moranda::fmt {

inline constexpr std::string_view kNarrowNbsp = "\u202F";
inline constexpr std::string_view kNbsp = "\u00A0";
inline constexpr std::string_view kMinus = "\u2212";
inline constexpr std::string_view kDash = "\u2014";

// Digits of |trunc(n)| grouped by three, U+2212 in front when negative.
std::string groupInteger(double n, std::string_view separator = kNarrowNbsp);

struct MoneyOptions {
    bool suffix = true;
    std::string_view separator = kNarrowNbsp;
};
// "1 234 567 GNF"; no amount (or not a number) gives "—".
std::string money(std::optional<double> amount, MoneyOptions options = {});
// "2,3 Md GNF", "1,5 M GNF", else plain money.
std::string moneyCompact(std::optional<double> amount, bool suffix = true);
// Rounded to `decimals`, trailing zeros dropped, grouped, decimal comma: 12,5; 1 234,75.
std::string decimal(double value, int decimals = 1);
// A mark or average in hundredths, decimal comma, without useless zeros: 1250 as "12,5", 1200 as "12", 1525
// as "15,25". Marks are integers everywhere; no floating point is involved.
std::string mark(std::int64_t hundredths);
// The same with exactly one or two decimals; one decimal rounds half up to the tenth (1296 as "13,0").
std::string markFixed(std::int64_t hundredths, int decimals);
// An average or points as results show them: two decimals ("12,50"), "—" when there is none.
std::string average(std::optional<std::int64_t> hundredths);
// A gap between two averages: "0,00", else "+" or "−" and the two-decimal form of its size.
std::string markDifference(std::int64_t hundredths);
// A ratio between 0 and 1 as "45 %"; no ratio gives "—".
std::string percent(std::optional<double> ratio, int decimals = 0);

// YYYY-MM-DD as DD/MM/YYYY and DD/MM; empty gives "—".
std::string date(const std::string& ymd);
std::string dateShort(const std::string& ymd);
// The French name of the date's weekday in lower case ("lundi"); empty for a text that is not a date.
std::string weekdayName(const std::string& ymd);
// The French name of a month (1 to 12) in lower case ("mars"); empty outside that range.
std::string monthName(int month);
// Instants (ISO-8601 UTC) shown in local time: "DD/MM · HH:MM", "DD/MM/YYYY à HH:MM", "HH:MM".
// A date as people type it, DD/MM/YYYY (day and month of one or two digits, "/", "." or "-" between them), read
// as YYYY-MM-DD; a YYYY-MM-DD text is taken as it is. None for an empty text, another shape or a day that does
// not exist (31/04, 29/02 outside leap years).
std::optional<std::string> readDate(std::string_view typed);
// What a date field shows: DD/MM/YYYY for a stored date, anything else as it was typed.
std::string dateInput(const std::string& value);
std::string instantShort(const std::string& instant);
std::string dateTime(const std::string& instant);
std::string time(const std::string& instant);
// "à l'instant", "il y a 5 min", "il y a 3 h", "hier à 18:05", "le 12/03 à 09:15", "jamais".
std::string relative(const std::string& instant, std::int64_t nowMs);

// Whole years from a birth date to a date, one less before the birthday.
int ageInYears(const std::string& birthDate, const std::string& onDate);
// "1er", "2e" ... and " ex æquo" for a shared rank.
std::string ordinal(int n);
std::string rank(int n, bool tied);
// "3 élèves", "1 jour"; the plural is the noun plus "s" unless given.
std::string count(std::int64_t n, std::string_view noun, std::string_view plural = {});

// "SOW Awa": last name in capitals, a space, the first names.
std::string displayName(std::string_view lastName, std::string_view firstName);
// "SA": first letters of the last and first names, in capitals.
std::string initials(std::string_view lastName, std::string_view firstName);
// "M. Sow": civility, a space, the last name with only its first letter in capitals.
std::string formalName(std::string_view civility, std::string_view lastName);

// For fonts without the narrow space and the minus sign: U+202F becomes U+00A0, U+2212 becomes "-".
std::string printSafe(std::string_view text);

}
