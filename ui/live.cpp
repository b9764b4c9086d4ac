/*
 * LiveHub passes store changes on to the open pages. follow subscribes publish to the store's
 * change bus. publish merges the changed table names into the pending set of every registered
 * listener and wakes it. Each stream calls next repeatedly, and close marks the hub and every
 * listener closed. publish and close both lock the hub mutex before a listener's, while next takes
 * only the listener's own.
 */
#include "ui/live.h"

#include "core/store.h"

#include <utility>

namespace moranda::ui {

namespace {
// A burst of writes (an import, a batch of grades) is gathered for this long before the pages reload.
constexpr auto kGather = std::chrono::milliseconds(150);
}

std::optional<std::set<std::string>> LiveHub::Listener::next(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    // A timeout with no change and no close returns an empty set, which is distinct from nullopt
    // (closing).
    if (!m_ready.wait_for(lock, wait, [&] { return m_closed || !m_tables.empty(); }))
        return std::set<std::string>();
    // After the first change it waits another 150 ms unless closed, so publishes made in that
    // window join the same set.
    if (!m_closed)
        m_ready.wait_for(lock, kGather, [&] { return m_closed; });
    if (m_closed)
        return std::nullopt;
    // Hands over the gathered tables and leaves the listener's set empty for the next wait.
    return std::exchange(m_tables, {});
}

LiveHub::~LiveHub() { close(); }

std::function<void()> LiveHub::follow(Store& store)
{
    return store.onChange([this](const ChangeEvent& event) { publish(event.tables); });
}

void LiveHub::publish(const std::set<std::string>& tables)
{
    std::lock_guard lock(m_mutex);
    for (const auto& listener : m_listeners) {
        std::lock_guard inner(listener->m_mutex);
        listener->m_tables.insert(tables.begin(), tables.end());
        listener->m_ready.notify_all();
    }
}

std::shared_ptr<LiveHub::Listener> LiveHub::listen()
{
    auto listener = std::make_shared<Listener>();
    std::lock_guard lock(m_mutex);
    // A listener made after close starts closed, so its first next returns nullopt.
    listener->m_closed = m_closed;
    m_listeners.insert(listener);
    return listener;
}

void LiveHub::forget(const std::shared_ptr<Listener>& listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(listener);
}

void LiveHub::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (const auto& listener : m_listeners) {
        std::lock_guard inner(listener->m_mutex);
        listener->m_closed = true;
        listener->m_ready.notify_all();
    }
}

Json liveRegion(const Request& request, const std::string& id, const std::vector<std::string>& tables)
{
    return liveRegion(request.target, id, tables);
}

Json liveRegion(const std::string& address, const std::string& id, const std::vector<std::string>& tables)
{
    // Every region also reacts to moranda:refresh. For example, {"sms", "students"} gives
    // "moranda:refresh, sse:sms, sse:students".
    std::string triggers = "moranda:refresh";
    for (const auto& table : tables)
        triggers += ", sse:" + table;
    return { { "id", id }, { "address", address }, { "triggers", triggers } };
}

}
