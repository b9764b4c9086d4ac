#include "ui/app.h"

#include "assessment/grading.h"
#include "messaging/notification_rules.h"
#include "core/text.h"
#include "core/app_context.h"
#include "core/clock.h"
#include "core/data_folder.h"
#include "core/device.h"
#include "core/errors.h"
#include "core/schools.h"
#include "core/key_values.h"
#include "core/local_keys.h"
#include "core/permissions.h"
#include "core/random.h"
#include "core/session.h"
#include "core/store.h"
#include "documents/generation_pool.h"
#include "students/student_row_cache.h"
#include "structure/classes.h"
#include "staff/staff.h"
#include "sync/sync_engine.h"
#include "ui/live.h"
#include "ui/templates.h"

#include <iostream>
#include <shared_mutex>

namespace moranda::ui {

struct App::Impl {
    const AppOptions& options;
    SystemClock realClock;
    AppClock clock { realClock };
    SecureRandom random;
    LocalKeyValues localEntries;
    SessionKeyValues windowEntries;
    std::unique_ptr<Store> store;
    std::unique_ptr<Session> session;
    std::unique_ptr<SyncEngine> sync;
    std::unique_ptr<StudentRowCache> studentRows;
    documents::GenerationPool pdfs;
    LiveHub live;
    Router router = applicationRoutes();
    Frame frame = applicationFrame();
    std::vector<std::function<void()>> unsubscribe;
    std::mutex noticesMutex;
    std::vector<Notice> keptNotices;
    // Requests share the open school; switching to another waits until none is being answered.
    std::shared_mutex schoolMutex;
    std::mutex switchMutex;
    std::optional<std::string> pendingSwitch;

    explicit Impl(const AppOptions& given) : options(given), localEntries(localEntriesPath(given.dataFolder))
    {
        registerClassRestorers();
        registerStaffRestorer();
        registerGradingDefaults();
        registerNotificationDefaults();
        open();
    }

    ~Impl() { close(); }

    void open()
    {
        auto key = activeSchoolKey(localEntries);
        store = std::make_unique<Store>(schoolDatabasePath(options.dataFolder, key).string(), clock, random);
        unsubscribe.push_back(followDevice(*store));
        studentRows = std::make_unique<StudentRowCache>(*store);
        session = std::make_unique<Session>(*store, localEntries, windowEntries);
        session->restore();
        unsubscribe.push_back(live.follow(*store));
        unsubscribe.push_back(store->onChange([this](const ChangeEvent& event) {
            if (event.tables.contains("users"))
                session->refresh();
        }));
        // The pill and the synchronisation screen follow the engine's status as a table of their own.
        sync = std::make_unique<SyncEngine>(*store);
        // The short runs every few seconds do not make the pills show "Synchronisation…" for an instant; every
        // other status, even one like the last, is passed on, so a page that missed an event while it loaded
        // is right again after the next run.
        unsubscribe.push_back(sync->onStatus([this](const SyncStatus& status) {
            if (status.state != SyncState::Syncing || status.initial)
                live.publish({ kSyncStatusEvent });
        }));
        sync->start();
    }

    void close()
    {
        for (auto& stop : unsubscribe)
            stop();
        unsubscribe.clear();
        sync.reset();
        session.reset();
        studentRows.reset();
        store.reset();
    }

    void applyPendingSwitch()
    {
        std::optional<std::string> key;
        {
            std::lock_guard lock(switchMutex);
            key = std::exchange(pendingSwitch, std::nullopt);
        }
        if (!key)
            return;
        std::unique_lock lock(schoolMutex);
        close();
        moranda::switchSchool(localEntries, *key);
        windowEntries.remove(localkeys::kSession);
        open();
        live.publish({ "device", "settings", "users" });
    }

    Response dispatch(Exchange& exchange);
};

namespace {

// The refusal of a whole request: the message as a notice, and nothing changed. A piece of a screen gets it in
// the trigger header (added with the other notices) and as the text of the answer.
Response refusal(Exchange& exchange, const std::string& message)
{
    exchange.notify(message, Tone::Danger);
    if (exchange.request.fromHtmx())
        return Response::text(422, message);
    return Response::redirect(currentPage(exchange.request));
}

}

Response App::Impl::dispatch(Exchange& exchange)
{
    const auto& request = exchange.request;
    auto method = request.method == "HEAD" ? std::string("GET") : request.method;
    const Route* route = router.match(method, request.path, exchange.params);
    // Paths nobody answers still follow the start-up sequence: without a school everything leads to the
    // set-up wizard, without a session to the login.
    auto gate = route ? route->gate : Gate::Application;
    bool school = hasSchool(*store);
    const auto& user = exchange.user();
    switch (gate) {
    case Gate::Setup:
        if (school)
            return Response::redirect(user ? std::string(landingPath(user->role.text())) : "/connexion");
        break;
    case Gate::Login:
        if (!school)
            return Response::redirect("/installation");
        if (user && !session->locked())
            return Response::redirect(std::string(landingPath(user->role.text())));
        break;
    case Gate::Application:
        if (!school) {
            if (method != "GET")
                throw StateError("Aucun établissement n'est encore créé sur ce poste.");
            return Response::redirect("/installation");
        }
        if (!user) {
            if (method != "GET")
                throw PermissionError("Votre session est terminée : reconnectez-vous.");
            // The home address is no request of its own: the login then leads to the role's landing path.
            return Response::redirect(request.target == "/" ? std::string("/connexion") : "/connexion?retour=" + text::urlEncode(request.target));
        }
        if (session->locked() && !(route && route->whileLocked)) {
            if (method != "GET")
                throw PermissionError("Session verrouillée : déverrouillez-la pour continuer.");
            // A part of a page under the lock (a region refreshing itself) waits: answering it with the lock
            // screen would empty it.
            if (request.fromHtmx() && request.header("hx-target") != "app")
                return Response { .status = 204 };
            return frame.locked(exchange, request.target);
        }
        if (route && !route->access.everyUser && !exchange.canAny(route->access.anyOf)) {
            if (method != "GET")
                throw PermissionError();
            return Response::redirect(route->otherwise.empty() ? std::string(landingPath(user->role.text())) : route->otherwise);
        }
        break;
    }
    if (!route)
        return frame.notFound(exchange);
    return route->handler(exchange);
}

App::App(AppOptions options) : m_options(std::move(options)), m_impl(std::make_unique<Impl>(m_options)) { }

App::~App() = default;

Store& App::store() { return *m_impl->store; }
AppClock& App::clock() { return m_impl->clock; }
Session& App::session() { return *m_impl->session; }
KeyValues& App::localEntries() { return m_impl->localEntries; }
KeyValues& App::windowEntries() { return m_impl->windowEntries; }
LiveHub& App::live() { return m_impl->live; }
SyncEngine& App::sync() { return *m_impl->sync; }
StudentRowCache& App::studentRows() { return *m_impl->studentRows; }
documents::GenerationPool& App::pdfs() { return m_impl->pdfs; }
const Frame& App::frame() const { return m_impl->frame; }

void App::keepNotices(std::vector<Notice> notices)
{
    std::lock_guard lock(m_impl->noticesMutex);
    for (auto& notice : notices)
        m_impl->keptNotices.push_back(std::move(notice));
}

std::vector<Notice> App::takeNotices()
{
    std::lock_guard lock(m_impl->noticesMutex);
    return std::exchange(m_impl->keptNotices, {});
}

void App::switchSchool(const std::string& key)
{
    std::lock_guard lock(m_impl->switchMutex);
    m_impl->pendingSwitch = key;
}

Response App::handle(const Request& request)
{
    auto response = answer(request);
    m_impl->applyPendingSwitch();
    return response;
}

Response App::answer(const Request& request)
{
    std::shared_lock school(m_impl->schoolMutex);
    Exchange exchange(*this, request);
    Response response;
    try {
        response = m_impl->dispatch(exchange);
    } catch (const UserError& error) {
        response = refusal(exchange, error.what());
    } catch (const std::exception& error) {
        std::cerr << "moranda: " << request.method << ' ' << request.path << " : " << error.what() << '\n';
        response = m_impl->frame.error(exchange);
    }

    // A page reached by an htmx navigation (a redirect after a form included) becomes the window's address.
    if (request.header("hx-boosted") == "true" && request.method == "GET" && response.status < 300)
        response.headers.emplace_back("HX-Push-Url", request.target);

    // Notices travel with the answer: in a redirect they wait for the next page, in a piece of a screen
    // they go in the htmx trigger header; a whole page has already taken them.
    auto& notices = exchange.notices();
    if (!notices.empty()) {
        bool leaving = (response.status >= 300 && response.status < 400)
            || std::any_of(response.headers.begin(), response.headers.end(), [](const auto& header) { return header.first == "HX-Redirect"; });
        if (leaving) {
            keepNotices(std::move(notices));
        } else {
            response.headers.emplace_back("HX-Trigger", noticesTrigger(notices));
        }
    }
    return response;
}

namespace {

    std::string defaultDuration(Tone tone)
    {
        return tone == Tone::Warning || tone == Tone::Danger ? "6000" : "4000";
    }

}

Json noticeJson(const Notice& notice)
{
    return { { "message", notice.message }, { "tone", storedText(notice.tone) },
        { "duration", notice.durationMs ? std::to_string(*notice.durationMs) : defaultDuration(notice.tone) } };
}

std::string noticesTrigger(const std::vector<Notice>& notices)
{
    Json list = Json::array();
    for (const auto& notice : notices)
        list.push_back(noticeJson(notice));
    return Json { { "moranda:notices", { { "list", list } } } }.dump(-1, ' ', true);
}

Exchange::Exchange(App& owner, const Request& asked) : app(owner), request(asked), m_user(owner.session().user()) { }

bool Exchange::can(std::string_view key) const { return m_user && hasPermission(m_user->role.text(), key); }

bool Exchange::canAny(const std::vector<std::string>& keys) const
{
    for (const auto& key : keys) {
        if (can(key))
            return true;
    }
    return false;
}

Context Exchange::context() const { return Context { app.store(), app.session().actor() }; }

void Exchange::notify(std::string message, Tone tone, std::optional<int> durationMs)
{
    m_notices.push_back({ std::move(message), std::move(tone), durationMs });
}

Response Exchange::page(const Page& page)
{
    Response response;
    response.status = page.status;
    response.body = app.frame().document(*this, page);
    return response;
}

Response Exchange::fragment(const std::string& view, const Json& data)
{
    Response response;
    response.body = render(view, data);
    return response;
}

Response goTo(const Request& request, const std::string& path)
{
    if (!request.fromHtmx())
        return Response::redirect(path);
    Response response;
    response.headers.emplace_back("HX-Redirect", path);
    return response;
}

}
