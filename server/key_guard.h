#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace moranda {
class Clock;
}

namespace moranda::server {

// Slows down and then shuts out a client address that keeps sending wrong school keys. Counted per address
// over a sliding ten minutes: from the 5th refusal on, every answer to that address is delayed; at the 20th,
// the address is shut out for fifteen minutes, whatever key it sends (a right key lifts nothing).
class KeyGuard {
public:
    static constexpr std::size_t kSlowAfter = 5;
    static constexpr std::size_t kBlockAfter = 20;
    static constexpr std::int64_t kWindowMs = 10 * 60 * 1000;
    static constexpr std::int64_t kBlockMs = 15 * 60 * 1000;

    enum class Access { Open, Slowed, Blocked };

    explicit KeyGuard(const Clock& clock);

    Access check(const std::string& address);
    // A missing or wrong key from this address.
    void refused(const std::string& address);

private:
    struct Record {
        std::deque<std::int64_t> refusals;
        std::int64_t blockedUntil = 0;
    };

    void forgetOld(Record& record, std::int64_t now) const;

    const Clock& m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Record> m_records;
};

}
