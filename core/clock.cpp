/*
 * Reads real time, keeps the application clock that can pin the date to a demonstration day, and
 * does date and instant arithmetic on text. AppClock takes the real milliseconds from the Clock it
 * was given and converts them to local time. It then overwrites year, month and day with the demo
 * date when one is set, under a mutex. Calendar helpers parse YYYY-MM-DD into whole days and throw
 * on invalid text. Instant helpers convert between milliseconds and ISO-8601 UTC text.
 */
#include "core/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace moranda {

namespace {

    std::optional<std::chrono::year_month_day> parseDate(const std::string& date)
    {
        int y = 0;
        unsigned m = 0, d = 0;
        char tail = 0;
        // The length and dash positions are checked first so that sscanf cannot accept short
        // fields. ymd.ok() then rejects impossible dates such as 2023-02-30.
        if (date.size() != 10 || date[4] != '-' || date[7] != '-')
            return std::nullopt;
        if (std::sscanf(date.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3)
            return std::nullopt;
        std::chrono::year_month_day ymd { std::chrono::year(y), std::chrono::month(m), std::chrono::day(d) };
        if (!ymd.ok())
            return std::nullopt;
        return ymd;
    }

    std::chrono::sys_days daysOf(const std::string& date)
    {
        auto ymd = parseDate(date);
        // Every calendar helper built on daysOf throws std::invalid_argument for an invalid date
        // instead of returning a value.
        if (!ymd)
            throw std::invalid_argument("date invalide : " + date);
        return std::chrono::sys_days(*ymd);
    }

    std::string formatDays(std::chrono::sys_days days)
    {
        std::chrono::year_month_day ymd(days);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        return buffer;
    }

}

std::int64_t SystemClock::realNowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

AppClock::AppClock(const Clock& real)
    : m_real(real)
{
}

void AppClock::setDemoDate(const std::string& date)
{
    std::lock_guard lock(m_mutex);
    // An invalid date clears the demo date, so the clock returns to the real date.
    m_demoDate = isValidDate(date) ? date : std::string();
}

std::string AppClock::demoDate() const
{
    std::lock_guard lock(m_mutex);
    return m_demoDate;
}

LocalDateTime AppClock::now() const
{
    LocalDateTime t = localFromMs(m_real.realNowMs());
    std::string demo = demoDate();
    if (!demo.empty()) {
        // setDemoDate stores only dates that parseDate accepts, so this dereference always has a
        // value.
        auto ymd = *parseDate(demo);
        t.year = static_cast<int>(ymd.year());
        t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
        t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    }
    return t;
}

std::int64_t AppClock::nowMs() const
{
    if (demoDate().empty())
        return m_real.realNowMs();
    // With a demo date, the pinned local time is converted back through mktime, so stamped
    // instants carry the demo day and the real time of day.
    return msFromLocal(now());
}

std::string AppClock::nowInstant() const { return instantFromMs(nowMs()); }

std::string AppClock::today() const { return formatLocalDate(now()); }

std::string AppClock::timeOfDay() const
{
    LocalDateTime t = now();
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", t.hour, t.minute);
    return buffer;
}

bool isValidDate(const std::string& date) { return parseDate(date).has_value(); }

// The result is b minus a: from 2024-02-28 to 2024-03-01 gives 2, and swapping the arguments gives
// -2.
int daysBetween(const std::string& a, const std::string& b) { return static_cast<int>((daysOf(b) - daysOf(a)).count()); }

std::string addDays(const std::string& date, int days) { return formatDays(daysOf(date) + std::chrono::days(days)); }

int weekday(const std::string& date) { return static_cast<int>(std::chrono::weekday(daysOf(date)).iso_encoding()); }

// A Wednesday has weekday 3, so it moves 1-3 = -2 days; a Monday moves 0 days.
std::string mondayOf(const std::string& date) { return addDays(date, 1 - weekday(date)); }

bool isWeekend(const std::string& date) { return weekday(date) >= 6; }

std::string formatLocalDate(const LocalDateTime& t)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buffer;
}

std::string instantFromMs(std::int64_t ms)
{
    using namespace std::chrono;
    sys_time<milliseconds> tp { milliseconds(ms) };
    // floor (not truncation) keeps negative milliseconds on the previous day, so hh_mm_ss always
    // gets a non-negative time of day.
    auto days = floor<std::chrono::days>(tp);
    year_month_day ymd(days);
    hh_mm_ss hms(tp - days);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
        static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
        static_cast<int>(hms.subseconds().count()));
    return buffer;
}

std::optional<std::int64_t> msFromInstant(const std::string& instant)
{
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    int n = 0;
    // 20 characters is the shortest accepted form, "YYYY-MM-DDTHH:MM:SSZ".
    if (instant.size() < 20)
        return std::nullopt;
    if (std::sscanf(instant.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%n", &y, &mo, &d, &h, &mi, &s, &n) != 6)
        return std::nullopt;
    std::string rest = instant.substr(static_cast<std::size_t>(n));
    if (!rest.empty() && rest[0] == '.') {
        std::size_t digits = 1;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
            ++digits;
        // The fraction is padded and cut to three digits: ".5" gives 500 ms and ".123456" gives
        // 123. A bare "." gives 0.
        std::string frac = (rest.substr(1, digits - 1) + "000").substr(0, 3);
        ms = static_cast<unsigned>(std::stoul(frac));
        rest = rest.substr(digits);
    }
    // Only a UTC suffix is accepted; any other offset or trailing text makes the instant invalid.
    if (rest != "Z" && rest != "+00:00")
        return std::nullopt;
    std::chrono::year_month_day ymd { std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d) };
    // A seconds value of 60 is allowed, so a leap second adds 60000 ms and reads as the next
    // minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
    return ((days * 24 + h) * 60 + mi) * 60000LL + s * 1000LL + ms;
}

LocalDateTime localFromMs(std::int64_t ms)
{
    // Negative milliseconds round toward minus infinity, so the millisecond part stays within
    // 0..999. For example -1 gives second -1 and millisecond 999.
    std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm {};
    localtime_r(&seconds, &tm);
    return { tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
        static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000) };
}

std::int64_t msFromLocal(const LocalDateTime& t)
{
    std::tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // -1 lets mktime decide whether daylight saving applies to that local date.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm)) * 1000 + t.millisecond;
}

}
