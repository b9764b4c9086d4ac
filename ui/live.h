#pragma once

// Live refresh: every committed change of the store is passed on to the open pages as server-sent events,
// one event per changed table, so that the regions showing a table reload themselves.

#include "core/json.h"
#include "ui/http.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// A region of the page that reloads itself from the current address whenever one of the tables changes; a
// form being edited inside it is left alone. Templates open the region with `<div id="{{live.id}}" data-live>`
// and write the partial `{{> live}}` first inside it: the trigger is an empty element of its own, so nothing
// inside the region inherits its request settings.
Json liveRegion(const Request& request, const std::string& id, const std::vector<std::string>& tables);
// The same for a region that reloads itself from an address of its own rather than the page's.
Json liveRegion(const std::string& address, const std::string& id, const std::vector<std::string>& tables);

}
