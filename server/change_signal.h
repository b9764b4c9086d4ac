#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace moranda::server {

// Wakes the watchers waiting for new rows of a school. Each school has a generation that moves on every
// notification; a watcher notes it, looks at the database, and sleeps until it moves: a notification that
// comes between the look and the sleep is never missed, and a sleeping watcher costs no database work.
class ChangeSignal {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    std::uint64_t generation(const std::string& schoolId) const;
    // An empty id wakes the watchers of every school.
    void notify(const std::string& schoolId);
    // The school's generation once it differs from `seen`; none at the deadline or once closed.
    std::optional<std::uint64_t> waitPast(const std::string& schoolId, std::uint64_t seen, Deadline deadline);
    // Wakes every watcher for good: the server is stopping.
    void close();

private:
    std::uint64_t generationLocked(const std::string& schoolId) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<std::string, std::uint64_t> m_generations;
    std::uint64_t m_everyone = 0;
    bool m_closed = false;
};

}
