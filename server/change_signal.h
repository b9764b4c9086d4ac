#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace moranda::server {

// Wakes the watchers waiting for new rows of a school. Each school has a generation that moves on every
// notification; a watcher notes it, looks at the database, and asks to be woken once it moves: a notification
// that comes between the look and the request is never missed, and a waiting watcher costs no thread and no
// database work.
class ChangeSignal {
public:
    using Wake = std::function<void()>;
    using Ticket = std::uint64_t;

    std::uint64_t generation(const std::string& schoolId) const;
    // An empty id wakes the watchers of every school.
    void notify(const std::string& schoolId);
    // Calls `wake` once, on the notifying thread, when the school's generation differs from `seen` or the
    // signal closes; at once, on this thread, when that is already so. `wake` must not call back into the signal.
    Ticket wakeWhenPast(const std::string& schoolId, std::uint64_t seen, Wake wake);
    // Forgets a wake-up that has not happened yet (the watcher's wait ended first); harmless afterwards.
    void forget(const std::string& schoolId, Ticket ticket);
    // Wakes every watcher for good: the server is stopping.
    void close();
    bool closed() const;

private:
    std::uint64_t generationLocked(const std::string& schoolId) const;

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::uint64_t> m_generations;
    std::uint64_t m_everyone = 0;
    bool m_closed = false;
    Ticket m_next = 0;
    // The pending wake-ups of each school, by ticket.
    std::unordered_map<std::string, std::map<Ticket, Wake>> m_waiting;
};

}
