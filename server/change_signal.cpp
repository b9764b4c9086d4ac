#include "server/change_signal.h"

namespace moranda::server {

std::uint64_t ChangeSignal::generationLocked(const std::string& schoolId) const
{
    auto it = m_generations.find(schoolId);
    return m_everyone + (it == m_generations.end() ? 0 : it->second);
}

std::uint64_t ChangeSignal::generation(const std::string& schoolId) const
{
    std::lock_guard lock(m_mutex);
    return generationLocked(schoolId);
}

void ChangeSignal::notify(const std::string& schoolId)
{
    {
        std::lock_guard lock(m_mutex);
        if (schoolId.empty())
            ++m_everyone;
        else
            ++m_generations[schoolId];
    }
    m_changed.notify_all();
}

std::optional<std::uint64_t> ChangeSignal::waitPast(const std::string& schoolId, std::uint64_t seen, Deadline deadline)
{
    std::unique_lock lock(m_mutex);
    bool moved = m_changed.wait_until(lock, deadline, [&] { return m_closed || generationLocked(schoolId) != seen; });
    if (!moved || m_closed)
        return std::nullopt;
    return generationLocked(schoolId);
}

void ChangeSignal::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

}
