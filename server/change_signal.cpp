/*
 * Keeps a generation counter per school plus one shared by all schools, and a map of pending
 * wake-ups per school keyed by ticket. Every change happens under one mutex, but the wake-ups that
 * notify and close collect are called only after it is released, so a wake never runs with the
 * lock held.
 */
#include "server/change_signal.h"

#include <vector>

namespace moranda::server {

std::uint64_t ChangeSignal::generationLocked(const std::string& schoolId) const
{
    auto it = m_generations.find(schoolId);
    // Example: m_everyone 2 and the school's own count 3 give 5; a school never notified alone
    // gives 2.
    return m_everyone + (it == m_generations.end() ? 0 : it->second);
}

std::uint64_t ChangeSignal::generation(const std::string& schoolId) const
{
    std::lock_guard lock(m_mutex);
    return generationLocked(schoolId);
}

void ChangeSignal::notify(const std::string& schoolId)
{
    std::vector<Wake> due;
    {
        std::lock_guard lock(m_mutex);
        if (schoolId.empty())
            ++m_everyone;
        else
            ++m_generations[schoolId];
        auto take = [&due](std::map<Ticket, Wake>& waiting) {
            for (auto& [ticket, wake] : waiting)
                due.push_back(std::move(wake));
        };
        if (schoolId.empty()) {
            for (auto& [school, waiting] : m_waiting)
                take(waiting);
            m_waiting.clear();
        } else if (auto it = m_waiting.find(schoolId); it != m_waiting.end()) {
            take(it->second);
            m_waiting.erase(it);
        }
    }
    for (auto& wake : due)
        wake();
}

ChangeSignal::Ticket ChangeSignal::wakeWhenPast(const std::string& schoolId, std::uint64_t seen, Wake wake)
{
    {
        std::lock_guard lock(m_mutex);
        // Tickets start at 1, so the 0 returned for an immediate wake matches nothing in forget.
        if (!m_closed && generationLocked(schoolId) == seen) {
            m_waiting[schoolId].emplace(++m_next, std::move(wake));
            return m_next;
        }
    }
    wake();
    return 0;
}

void ChangeSignal::forget(const std::string& schoolId, Ticket ticket)
{
    std::lock_guard lock(m_mutex);
    auto it = m_waiting.find(schoolId);
    if (it == m_waiting.end())
        return;
    it->second.erase(ticket);
    // Drops the school's entry once empty, so finished waits leave no map behind.
    if (it->second.empty())
        m_waiting.erase(it);
}

void ChangeSignal::close()
{
    std::unordered_map<std::string, std::map<Ticket, Wake>> due;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Later wakeWhenPast calls see m_closed and wake at once instead of queueing.
        due.swap(m_waiting);
    }
    for (auto& [school, waiting] : due)
        for (auto& [ticket, wake] : waiting)
            wake();
}

bool ChangeSignal::closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

}
