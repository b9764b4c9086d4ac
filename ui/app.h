#pragma once

// One running workstation as the screens see it: the active school's store, the session of the person at
// the keyboard, the route table, the live refresh hub, and how generated files reach the user. Requests are
// answered by App::handle, which applies the start-up gates and the route's permissions before its handler.

#include "core/json.h"
#include "core/records.h"
#include "core/write_path.h"
#include "ui/http.h"
#include "ui/router.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace moranda {
class AppClock;
class KeyValues;
class Session;
class Store;
class SyncEngine;
namespace documents {
    class GenerationPool;
}
}

namespace moranda::ui {

class LiveHub;

// How files reach the user: staged and opened in the system's PDF reader from the window, or sent to the
// browser with `moranda serve`.
enum class HostMode { Window, Browser };

struct AppOptions {
    std::filesystem::path dataFolder;
    std::filesystem::path cacheFolder;
    HostMode mode = HostMode::Browser;
    // In the window: hands a PDF, under the file name the user should see, to the system's reader. Raises
    // UserError with the sentence to show when it cannot.
    std::function<void(const std::string& fileName, const std::string& pdf)> openPdf;
};

class App {
public:
    explicit App(AppOptions options);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Response handle(const Request& request);

    const AppOptions& options() const { return m_options; }
    Store& store();
    AppClock& clock();
    Session& session();
    // Entries kept across restarts, and those of this window session.
    KeyValues& localEntries();
    KeyValues& windowEntries();
    LiveHub& live();
    // The exchange with the school server of the open school.
    SyncEngine& sync();
    // Where documents become PDFs, off the threads that answer requests.
    documents::GenerationPool& pdfs();

    // Opens another school of the workstation once the current request is answered: the store, the session
    // and everything shown start again on that school's database.
    void switchSchool(const std::string& key);

    // Notices to show on the next page (a handler answering with a redirect raises them here).
    void keepNotices(std::vector<Notice> notices);
    std::vector<Notice> takeNotices();

private:
    Response answer(const Request& request);

    struct Impl;
    AppOptions m_options;
    std::unique_ptr<Impl> m_impl;
};

// The name under which live regions hear that the synchronisation status changed.
inline constexpr const char* kSyncStatusEvent = "synchronisation";

// What a handler answers for a screen: the shell draws the frame around the content template.
struct Page {
    std::string title;
    // Template of the content (ui/<view>.mustache) and its values.
    std::string view;
    Json data = Json::object();
    // The top bar shows the year and period selector, limited to the groups of this cycle when one is named.
    bool showContext = false;
    std::string focusCycle;
    // The side bar starts collapsed (wide screens such as grade entry).
    bool collapsed = false;
    int status = 200;
};

// One request being answered.
class Exchange {
public:
    Exchange(App& app, const Request& request);

    App& app;
    const Request& request;
    // Values of the route pattern's ":name" parts.
    std::map<std::string, std::string> params;

    const std::optional<User>& user() const { return m_user; }
    bool can(std::string_view key) const;
    bool canAny(const std::vector<std::string>& keys) const;
    // Acts as the logged-in user through the write path.
    Context context() const;

    void notify(std::string message, Tone tone = Tone::Info, std::optional<int> durationMs = {});
    std::vector<Notice>& notices() { return m_notices; }

    // The whole document: the shell around the page's content (or the bare frame without a session).
    Response page(const Page& page);
    // A piece of a screen answering an htmx request (a dialog, a region).
    Response fragment(const std::string& view, const Json& data);

private:
    std::optional<User> m_user;
    std::vector<Notice> m_notices;
};

// Sends the window to another page, with the notices raised on the way: a redirect, or, when asked from a piece
// of a screen (a dialog), the instruction to load that page.
Response goTo(const Request& request, const std::string& path);

// A region of the page that reloads itself from the current address whenever one of the tables changes; a
// form being edited inside it is left alone. Templates write `<div {{{live.attributes}}}>{{{live.trigger}}}`:
// the trigger is an empty element of its own, so nothing inside the region inherits its request settings.
Json liveRegion(const Request& request, const std::string& id, const std::vector<std::string>& tables);
// The same for a region that reloads itself from an address of its own rather than the page's.
Json liveRegion(const std::string& address, const std::string& id, const std::vector<std::string>& tables);

}
