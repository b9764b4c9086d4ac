#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace moranda {

// The source of real time. The system clock is read here and nowhere else; tests pass a fixed one.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01T00:00:00Z.
    virtual std::int64_t realNowMs() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t realNowMs() const override;
};

// A local date and time of the workstation's calendar.
struct LocalDateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The application clock: today and now for every business rule, pinned to the demonstration date when one
// is set (the date is replaced, the time of day stays real).
class AppClock {
public:
    explicit AppClock(const Clock& real);

    // A YYYY-MM-DD date, or empty to return to the real date.
    void setDemoDate(const std::string& date);
    std::string demoDate() const;

    LocalDateTime now() const;
    std::int64_t nowMs() const;
    // `now` as ISO-8601 UTC with milliseconds: the instant stamped on records.
    std::string nowInstant() const;
    std::string today() const;
    std::string timeOfDay() const;
    // The real time, never pinned: cloud outbox instants and edit instants use it.
    std::int64_t realNowMs() const { return m_real.realNowMs(); }

private:
    const Clock& m_real;
    mutable std::mutex m_mutex;
    std::string m_demoDate;
};

// Calendar arithmetic on YYYY-MM-DD texts, done in whole UTC days so daylight saving never shifts a date.
bool isValidDate(const std::string& date);
int daysBetween(const std::string& a, const std::string& b);
std::string addDays(const std::string& date, int days);
std::string mondayOf(const std::string& date);
bool isWeekend(const std::string& date);
// 1 = Monday ... 7 = Sunday.
int weekday(const std::string& date);
std::string formatLocalDate(const LocalDateTime& t);

// Instants: ISO-8601 UTC text with milliseconds.
std::string instantFromMs(std::int64_t ms);
std::optional<std::int64_t> msFromInstant(const std::string& instant);
LocalDateTime localFromMs(std::int64_t ms);
std::int64_t msFromLocal(const LocalDateTime& t);

}
