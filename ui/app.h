#pragma once

// One running workstation as the screens see it: the active school's store, the session of the person at
// the keyboard, the route table, the live refresh hub, and how generated files reach the user. Requests are
// answered by App::handle, which applies the start-up gates and the route's permissions before its handler.

#include "core/json.h"
#include "core/records.h"
#include "core/write_path.h"
#include "ui/http.h"
#include "ui/live.h"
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
class StudentRowCache;
class SyncEngine;
namespace documents {
    class GenerationPool;
}
}

namespace moranda::ui {

struct Frame;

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
    // The student list's rows of the open school, kept between requests.
    StudentRowCache& studentRows();
    // Where documents become PDFs, off the threads that answer requests.
    documents::GenerationPool& pdfs();
    const Frame& frame() const;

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

// The screens the application answers with outside its routes: the frame drawn around every page (the shell
// once someone is logged in), the not-found and error screens, and the lock screen standing for a page asked
// for while the session is locked. The shell and the session screens provide them, handed over by routes.cpp
// beside the route table.
struct Frame {
    std::function<std::string(Exchange&, const Page&)> document;
    std::function<Response(Exchange&)> notFound;
    std::function<Response(Exchange&)> error;
    std::function<Response(Exchange&, const std::string& returnTo)> locked;
};
Frame applicationFrame();

// A notice as the page's script takes it: message, tone and how long it stays, by default longer for a warning
// or a danger.
Json noticeJson(const Notice& notice);
// The value of the htmx trigger header that shows the notices on the page, whatever the answer's status.
std::string noticesTrigger(const std::vector<Notice>& notices);

// Sends the window to another page, with the notices raised on the way: a redirect, or, when asked from a piece
// of a screen (a dialog), the instruction to load that page.
Response goTo(const Request& request, const std::string& path);

}
