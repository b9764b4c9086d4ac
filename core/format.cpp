/*
 * Turns numbers, amounts in GNF, marks held in hundredths, ISO dates and UTC instants into French
 * display text, and reads typed dates back into YYYY-MM-DD. Grouping uses a narrow no-break space,
 * decimals use a comma and negatives carry U+2212. The private helpers pad to two digits, group a
 * digit string by three and convert instants to local time through the clock functions. Missing or
 * unreadable values mostly become an em dash, and printSafe rewrites the special characters for
 * fonts that lack them.
 */
#include "core/format.h"

#include "core/clock.h"
#include "core/text.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace moranda::fmt {

namespace {

    // Pads to two digits, so 5 gives "05"; larger values print whole.
    std::string twoDigits(int n)
    {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%02d", n);
        return buffer;
    }

    std::string groupDigits(std::string digits, std::string_view separator)
    {
        std::string out;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            // A separator goes before each digit that leaves a multiple of three digits after it,
            // so "1234567" becomes "1 234 567".
            if (i && (digits.size() - i) % 3 == 0)
                out += separator;
            out += digits[i];
        }
        return out;
    }

    std::optional<LocalDateTime> localOf(const std::string& instant)
    {
        auto ms = msFromInstant(instant);
        if (!ms)
            return std::nullopt;
        return localFromMs(*ms);
    }

    std::string hourMinute(const LocalDateTime& t) { return twoDigits(t.hour) + ":" + twoDigits(t.minute); }

    std::string dayMonth(const LocalDateTime& t) { return twoDigits(t.day) + "/" + twoDigits(t.month); }

}

std::string groupInteger(double n, std::string_view separator)
{
    double whole = std::trunc(std::fabs(n));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", whole);
    std::string out = groupDigits(buffer, separator);
    // Only values at or below −1 get the minus. −0,7 truncates to 0 and shows "0", while −1234,7
    // shows "−1 234".
    return n <= -1 ? std::string(kMinus) + out : out;
}

std::string money(std::optional<double> amount, MoneyOptions options)
{
    if (!amount || std::isnan(*amount))
        return std::string(kDash);
    // The amount is rounded to whole francs first, so 1234567,4 gives "1 234 567 GNF".
    std::string out = groupInteger(std::round(*amount), options.separator);
    if (options.suffix)
        out += std::string(kNbsp) + "GNF";
    return out;
}

std::string moneyCompact(std::optional<double> amount, bool suffix)
{
    if (!amount || std::isnan(*amount))
        return std::string(kDash);
    double magnitude = std::fabs(*amount);
    std::string body;
    // Milliards give "Md" and millions give "M", each with one decimal through decimal(). 2 300
    // 000 000 gives "2,3 Md", and exactly 1e6 gives "1 M" once its trailing zero is dropped.
    if (magnitude >= 1e9)
        body = decimal(magnitude / 1e9, 1) + std::string(kNbsp) + "Md";
    else if (magnitude >= 1e6)
        body = decimal(magnitude / 1e6, 1) + std::string(kNbsp) + "M";
    else
        body = groupInteger(std::round(magnitude));
    // The minus is added only to a nonzero body, so −0,4 rounds to "0" and stays unsigned.
    if (*amount < 0 && body != "0")
        body = std::string(kMinus) + body;
    if (suffix)
        body += std::string(kNbsp) + "GNF";
    return body;
}

std::string decimal(double value, int decimals)
{
    // The magnitude is rounded before printing. 12,50 at one decimal becomes round(125)/10 = 12,5,
    // prints as "12.5" and is then split at the dot.
    double factor = std::pow(10.0, decimals);
    double rounded = std::round(std::fabs(value) * factor) / factor;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, rounded);
    std::string text = buffer;
    std::string whole = text, fraction;
    if (auto dot = text.find('.'); dot != std::string::npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
        // Trailing zeros are removed, and the comma goes with them when none remain, so 3,0 prints
        // "3".
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
    }
    std::string out = groupDigits(whole, kNarrowNbsp);
    if (!fraction.empty())
        out += "," + fraction;
    // The sign follows the rounded value, so −0,04 at one decimal shows "0".
    if (value < 0 && rounded != 0)
        out = std::string(kMinus) + out;
    return out;
}

std::string mark(std::int64_t hundredths)
{
    std::string sign = hundredths < 0 ? std::string(kMinus) : std::string();
    std::int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    // Integer division keeps this exact: 1525 gives 15 and 25 hundredths.
    std::string out = sign + std::to_string(magnitude / 100);
    std::int64_t cents = magnitude % 100;
    if (cents == 0)
        return out;
    // A round tenth prints one digit (1250 gives "12,5"). Otherwise two digits are printed with a
    // leading zero (1205 gives "12,05").
    if (cents % 10 == 0)
        return out + "," + std::to_string(cents / 10);
    return out + "," + twoDigits(static_cast<int>(cents));
}

std::string markFixed(std::int64_t hundredths, int decimals)
{
    std::string sign = hundredths < 0 ? std::string(kMinus) : std::string();
    std::int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    if (decimals <= 1) {
        // Adding 5 before dividing rounds the magnitude half up: 1296 + 5 = 1301 gives 130 tenths,
        // shown as "13,0". Negatives get the same rounding, with the sign added in front.
        std::int64_t tenths = (magnitude + 5) / 10;
        return sign + std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
    }
    // Any decimals value above one gives exactly two digits.
    return sign + std::to_string(magnitude / 100) + "," + twoDigits(static_cast<int>(magnitude % 100));
}

std::string average(std::optional<std::int64_t> hundredths)
{
    return hundredths ? markFixed(*hundredths, 2) : std::string(kDash);
}

std::string markDifference(std::int64_t hundredths)
{
    if (hundredths == 0)
        return "0,00";
    // Negative gaps already carry their minus from markFixed, so only positive gaps need the
    // explicit "+".
    return hundredths > 0 ? "+" + markFixed(hundredths, 2) : markFixed(hundredths, 2);
}

std::string percent(std::optional<double> ratio, int decimals)
{
    if (!ratio || std::isnan(*ratio))
        return std::string(kDash);
    // The ratio is scaled to a percentage first, so 0,4567 with no decimals rounds to "46 %".
    return decimal(*ratio * 100, decimals) + std::string(kNarrowNbsp) + "%";
}

std::string date(const std::string& ymd)
{
    // Only the length is checked; the text is cut at the fixed positions of YYYY-MM-DD.
    if (ymd.size() < 10)
        return std::string(kDash);
    return ymd.substr(8, 2) + "/" + ymd.substr(5, 2) + "/" + ymd.substr(0, 4);
}

std::optional<std::string> readDate(std::string_view typed)
{
    std::string text = text::trim(typed);
    if (isValidDate(text))
        return text;
    std::vector<std::string> parts(1);
    // Digits build up the current part. A separator starts a new part only after at least one
    // digit, so a leading or doubled separator fails, as does any other character.
    for (char c : text) {
        if (c >= '0' && c <= '9')
            parts.back() += c;
        else if ((c == '/' || c == '.' || c == '-') && !parts.back().empty())
            parts.emplace_back();
        else
            return std::nullopt;
    }
    // Exactly a day, a month and a four-digit year are required. A trailing separator leaves an
    // empty fourth part and is refused.
    if (parts.size() != 3 || parts[0].size() > 2 || parts[1].size() > 2 || parts[2].size() != 4)
        return std::nullopt;
    auto pad = [](const std::string& part) { return part.size() == 1 ? "0" + part : part; };
    // One-digit parts are zero-padded, so D/M/YYYY becomes YYYY-0M-0D. The result is then
    // validated, which refuses a day that does not exist.
    std::string iso = parts[2] + "-" + pad(parts[1]) + "-" + pad(parts[0]);
    if (!isValidDate(iso))
        return std::nullopt;
    return iso;
}

std::string dateInput(const std::string& value) { return isValidDate(value) ? date(value) : value; }

std::string dateShort(const std::string& ymd)
{
    if (ymd.size() < 10)
        return std::string(kDash);
    return ymd.substr(8, 2) + "/" + ymd.substr(5, 2);
}

std::string weekdayName(const std::string& ymd)
{
    static const char* const names[] { "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche" };
    // The table starts on Monday, so weekday() must give 1 for Monday through 7 for Sunday.
    return isValidDate(ymd) ? names[weekday(ymd) - 1] : std::string();
}

std::string monthName(int month)
{
    static const char* const names[] { "janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août",
        "septembre", "octobre", "novembre", "décembre" };
    return month >= 1 && month <= 12 ? names[month - 1] : std::string();
}

std::string instantShort(const std::string& instant)
{
    auto t = localOf(instant);
    return t ? dayMonth(*t) + " \u00B7 " + hourMinute(*t) : std::string(kDash);
}

std::string dateTime(const std::string& instant)
{
    auto t = localOf(instant);
    return t ? date(formatLocalDate(*t)) + " à " + hourMinute(*t) : std::string(kDash);
}

std::string time(const std::string& instant)
{
    auto t = localOf(instant);
    return t ? hourMinute(*t) : std::string(kDash);
}

std::string relative(const std::string& instant, std::int64_t nowMs)
{
    auto ms = msFromInstant(instant);
    if (!ms)
        return "jamais";
    std::int64_t elapsed = nowMs - *ms;
    // A future instant gives negative elapsed time and also lands here.
    if (elapsed < 60'000)
        return "à l'instant";
    // Minutes are whole and truncated, so 125 000 ms gives "il y a 2 min".
    if (elapsed < 3'600'000)
        return "il y a " + std::to_string(elapsed / 60'000) + " min";
    LocalDateTime then = localFromMs(*ms), now = localFromMs(nowMs);
    std::string thenDay = formatLocalDate(then), today = formatLocalDate(now);
    // Past the first hour, the local calendar day decides: the same day gives truncated hours, the
    // previous day gives "hier", and anything older gives the day and month.
    if (thenDay == today)
        return "il y a " + std::to_string(elapsed / 3'600'000) + " h";
    if (addDays(thenDay, 1) == today)
        return "hier à " + hourMinute(then);
    return "le " + dayMonth(then) + " à " + hourMinute(then);
}

int ageInYears(const std::string& birthDate, const std::string& onDate)
{
    int years = std::stoi(onDate.substr(0, 4)) - std::stoi(birthDate.substr(0, 4));
    // Month and day are compared as zero-padded "MM-DD" text, which sorts in calendar order. A
    // birthday not yet reached in that year takes one off the year difference, so 14 becomes 13.
    if (onDate.substr(5, 5) < birthDate.substr(5, 5))
        --years;
    return years;
}

// Only 1 takes "er"; every other number, 0 included, takes "e".
std::string ordinal(int n) { return std::to_string(n) + (n == 1 ? "er" : "e"); }

std::string rank(int n, bool tied) { return ordinal(n) + (tied ? " ex æquo" : ""); }

std::string count(std::int64_t n, std::string_view noun, std::string_view plural)
{
    // Only counts above one are plural, so 0 and 1 keep the singular noun.
    std::string word = n > 1 ? (plural.empty() ? std::string(noun) + "s" : std::string(plural)) : std::string(noun);
    return groupInteger(static_cast<double>(n)) + " " + word;
}

std::string displayName(std::string_view lastName, std::string_view firstName)
{
    return text::trim(text::upper(text::trim(lastName)) + " " + text::trim(firstName));
}

std::string initials(std::string_view lastName, std::string_view firstName)
{
    auto firstLetter = [](std::string_view s) {
        std::string t = text::trim(s);
        if (t.empty())
            return std::string();
        std::size_t n = 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so an accented first letter such
        // as "É" is kept whole before upper-casing.
        while (n < t.size() && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80)
            ++n;
        return text::upper(t.substr(0, n));
    };
    return firstLetter(lastName) + firstLetter(firstName);
}

std::string formalName(std::string_view civility, std::string_view lastName)
{
    std::string last = text::capitalizeFirst(text::trim(lastName));
    std::string civ = text::trim(civility);
    return civ.empty() ? last : civ + " " + last;
}

std::string printSafe(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both replaced characters take three bytes in UTF-8, so a match skips two more bytes on
        // top of the loop's own step.
        if (in.substr(i, 3) == kNarrowNbsp) {
            out += kNbsp;
            i += 2;
        } else if (in.substr(i, 3) == kMinus) {
            out += '-';
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

}
