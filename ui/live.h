#pragma once

// Live refresh: every committed change of the store is passed on to the open pages as server-sent events,
// one event per changed table, so that the regions showing a table reload themselves.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace moranda {
class Store;
}

namespace moranda::ui {

class LiveHub {
public:
    // One open page's stream of events.
    class Listener {
    public:
        // Waits up to the time given for changes, then a little longer so a burst of writes arrives as one
        // set of tables (empty when the wait ended without change); none once the hub is closing.
        std::optional<std::set<std::string>> next(std::chrono::milliseconds wait);

    private:
        friend class LiveHub;
        std::mutex m_mutex;
        std::condition_variable m_ready;
        std::set<std::string> m_tables;
        bool m_closed = false;
    };

    LiveHub() = default;
    LiveHub(const LiveHub&) = delete;
    LiveHub& operator=(const LiveHub&) = delete;
    ~LiveHub();

    // Follows a store's change bus until the returned operation is called.
    std::function<void()> follow(Store& store);
    void publish(const std::set<std::string>& tables);

    std::shared_ptr<Listener> listen();
    void forget(const std::shared_ptr<Listener>& listener);
    // Ends every stream (the server stops).
    void close();

private:
    std::mutex m_mutex;
    std::set<std::shared_ptr<Listener>> m_listeners;
    bool m_closed = false;
};

}
