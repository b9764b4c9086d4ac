/*
 * Builds the frame drawn around every logged-in page and serves the routes behind its buttons.
 * renderDocument renders the page content first, then gathers notices and, once a user is known,
 * fills the shell: school identity, navigation filtered by permissions, sync pill, user menu,
 * status strips and year/period selectors. The strips and pill read the store, the device record
 * and two key-value stores. A per-user list of seen notice ids is kept in the local entries, and
 * the low-disk dismissal is kept in the window entries. The POST routes change that state and
 * redirect back, so the next render reflects it.
 */
#include "ui/shell/shell.h"

#include "core/app_context.h"
#include "core/clock.h"
#include "core/device.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/key_values.h"
#include "core/local_keys.h"
#include "core/permissions.h"
#include "core/schema.h"
#include "core/session.h"
#include "core/store.h"
#include "core/typed.h"
#include "structure/context.h"
#include "sync/server_client.h"
#include "sync/sync_engine.h"
#include "ui/session/session_screens.h"
#include "ui/templates.h"

#include <filesystem>

namespace moranda::ui {

namespace {

constexpr const char* kProduct = "Moranda";

// One navigation item; it is shown when the user holds at least one of the permissions in anyOf.
struct NavEntry {
    const char* path;
    const char* label;
    const char* shortLabel;
    const char* icon;
    std::vector<std::string> anyOf;
};

const std::vector<NavEntry>& navEntries()
{
    static const std::vector<NavEntry> entries {
        { "/", "Tableau de bord", "Accueil", "accueil", { "dashboard.view" } },
        { "/mes-classes", "Mes classes", "Classes", "classes", { "my_classes.view" } },
        { "/eleves", "Élèves", "Élèves", "eleves", { "students.view" } },
        { "/notes", "Notes & bulletins", "Notes", "notes",
            { "grades.enter_own", "grades.view_all", "bulletins.generate", "bulletins.view" } },
        { "/finances", "Finances", "Finances", "finances", { "finance.view", "expenses.view" } },
        { "/presences", "Présences", "Présences", "presences",
            { "attendance.view", "staff_attendance.view", "lesson_reports.create", "absence_requests.request_own" } },
        { "/paie", "Paie", "Paie", "paie", { "payroll.view", "payroll.view_own" } },
        { "/discipline", "Discipline", "Discipline", "discipline", { "discipline.view_all", "discipline.report" } },
        { "/messages", "Messages", "Messages", "messages", { "sms.send" } },
        { "/parametres", "Paramètres", "Réglages", "parametres", { "settings.view" } },
    };
    return entries;
}

// Marks an entry active for its own path and any path below it, so "/eleves" is active on
// "/eleves/12" but not on "/elevesX". The root is matched exactly, since every path starts with
// "/".
bool activeOn(const std::string& entry, const std::string& path)
{
    if (entry == "/")
        return path == "/";
    return path == entry || path.starts_with(entry + "/");
}

// Sizes of the storage strip: "1,5 Go", "512 Mo", "12 Ko", "300 o".
std::string sizeText(std::uintmax_t bytes)
{
    constexpr std::uintmax_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes >= gib)
        return fmt::decimal(static_cast<std::int64_t>(bytes * 10 / gib), 1) + " Go";
    if (bytes >= mib)
        return std::to_string(bytes / mib) + " Mo";
    if (bytes >= kib)
        return std::to_string(bytes / kib) + " Ko";
    return std::to_string(bytes) + " o";
}

// Keeps only the entries the user may reach, in table order, then derives the narrow-screen bar
// from that filtered list.
Json navigation(const Exchange& exchange)
{
    Json entries = Json::array();
    for (const auto& entry : navEntries()) {
        if (!exchange.canAny(entry.anyOf))
            continue;
        entries.push_back({ { "path", entry.path }, { "label", entry.label }, { "short", entry.shortLabel },
            { "icon", entry.icon }, { "active", activeOn(entry.path, exchange.request.path) } });
    }
    // Narrow screens: up to five entries fit; beyond, four and a "Plus" sheet holding them all.
    Json bottom = Json::array();
    // With seven visible entries, more is true and the bar holds the first four. moreActive is set
    // when the current page is among entries five to seven, so the "Plus" button can show as
    // active. With exactly five, all fit and more stays false.
    bool more = entries.size() > 5;
    bool moreActive = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!more || i < 4)
            bottom.push_back(entries[i]);
        else if (entries[i]["active"].get<bool>())
            moreActive = true;
    }
    return { { "entries", entries }, { "bottom", bottom }, { "more", more }, { "moreActive", moreActive } };
}

// The sync status pill and its panel, from the engine's status counted afresh.
Json syncStatus(Exchange& exchange, const AppContext& context)
{
    // The engine's own counts can lag behind the store, so pending and conflicts are replaced just
    // below.
    auto status = exchange.app.sync().status();
    {
        // Counted now, so that a change just saved shows at once.
        ReadTx read(exchange.app.store());
        // The braces end the read transaction before the pill is built.
        status.pending = read.count("outbox");
        status.conflicts = read.count("conflicts");
    }
    Json pill = syncPillData(status, context.device, exchange.app.clock().realNowMs());
    pill["canConfigure"] = exchange.can("sync.configure");
    // The pill reloads itself from /synchronisation/pastille, the route served by syncPillRegion,
    // when the sync status event fires.
    pill["live"] = liveRegion("/synchronisation/pastille", "pastille-synchronisation", { kSyncStatusEvent });
    return pill;
}

// Reads the ids of notices this user already dismissed. A missing or unreadable entry, or one that
// is not a JSON array, yields an empty list, and then every matching notice shows again.
// Non-string items are skipped.
std::vector<std::string> seenNotices(KeyValues& entries, const std::string& userId)
{
    auto stored = entries.get(localkeys::syncNoticesSeen(userId));
    if (!stored)
        return {};
    // The third argument turns off exceptions: invalid text gives a discarded value, which fails
    // the is_array check.
    auto parsed = Json::parse(*stored, nullptr, false);
    if (!parsed.is_array())
        return {};
    std::vector<std::string> ids;
    for (const auto& id : parsed) {
        if (id.is_string())
            ids.push_back(id.get<std::string>());
    }
    return ids;
}

std::string entityWord(const std::string& entity)
{
    static const std::map<std::string, std::string> words { { "students", "Élève" }, { "subjects", "Matière" },
        { "classes", "Classe" }, { "users", "Personnel" }, { "classSubjects", "Matière de classe" },
        { "evaluations", "Évaluation" }, { "timetableSlots", "Emploi du temps" }, { "feeSchedules", "Frais" },
        { "settings", "Réglage" } };
    auto it = words.find(entity);
    // Unknown entity names fall back to the generic word.
    return it == words.end() ? "Fiche" : it->second;
}

// The name of the record an acknowledged notice speaks of, when it exists here.
std::string recordName(Reader& reader, const std::string& entity, const std::string& id)
{
    // The table name comes from an audit entry, so it is checked against the known tables before
    // being read.
    if (entity.empty() || id.empty() || !isKnownTable(entity))
        return {};
    auto record = reader.get(entity, id);
    if (!record)
        return {};
    // Students and staff are named from their person fields. Other records use a string "name",
    // then a string "label". Otherwise the result is empty and the caller keeps the bare entity
    // word.
    if (entity == "students")
        return fmt::displayName(record->value("lastName", ""), record->value("firstName", ""));
    if (entity == "users")
        return fmt::formalName(record->value("civility", ""), record->value("lastName", ""));
    if (record->contains("name") && (*record)["name"].is_string())
        return (*record)["name"].get<std::string>();
    if (record->contains("label") && (*record)["label"].is_string())
        return (*record)["label"].get<std::string>();
    return {};
}

// Builds at most three strips from audit entries addressed to this user and not yet marked seen,
// in the order the query returns them.
Json acknowledgedNotices(Exchange& exchange, const User& user)
{
    auto seen = seenNotices(exchange.app.localEntries(), user.id);
    ReadTx reader(exchange.app.store());
    Query query { .table = "audit" };
    query.where.push_back({ "action", Condition::Op::In,
        Json::array({ "sync.suppression_annulee", "sync.suppression_refusee", "catchup.reminder" }) });
    query.order("at", true);
    Json strips = Json::array();
    for (const auto& entry : reader.select(query)) {
        // The audit query selects by action only; the recipient is filtered here, entry by entry.
        if (entry.value("notifyUserId", "") != user.id)
            continue;
        auto id = entry.value("id", "");
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            continue;
        auto action = entry.value("action", "");
        std::string text;
        if (action == "catchup.reminder") {
            text = entry.value("summary", "");
        } else if (action == "sync.suppression_refusee") {
            text = "Un élève ne se supprime pas : la fiche a été conservée. Archivez-la si besoin (motif « Fiche "
                   "créée par erreur »).";
        } else {
            // Names the person whose edit kept the deleted record, when the audit entry records an
            // author that still exists in users.
            std::string who = "un autre utilisateur";
            if (auto author = entry.value("modifiedBy", ""); !author.empty()) {
                if (auto member = reader.get("users", author))
                    who = fmt::formalName(member->value("civility", ""), member->value("lastName", ""));
            }
            text = "La fiche que vous avez supprimée a été modifiée par " + who + " ; elle a été conservée.";
        }
        // Reminders are labelled as catch-up. Other notices name the entity and, when the record
        // is found here, append its name, for example "Élève : " followed by the student's display
        // name.
        std::string detail = action == "catchup.reminder" ? "Rattrapage" : entityWord(entry.value("entity", ""));
        if (action != "catchup.reminder") {
            if (auto name = recordName(reader, entry.value("entity", ""), entry.value("entityId", "")); !name.empty())
                detail += " : " + name;
        }
        strips.push_back({ { "id", id }, { "text", text }, { "detail", detail } });
        // Stops reading once the strip limit is reached.
        if (strips.size() == 3)
            break;
    }
    return strips;
}

Json statusStrips(Exchange& exchange, const AppContext& context, const User& user)
{
    Json strips = Json::object();
    const auto& device = context.device;
    auto nowMs = exchange.app.clock().realNowMs();
    // The stale-sync warning needs a non-empty server URL and a recorded last sync; a workstation
    // that never synced shows no warning.
    bool configured = device.serverUrl.has_value() && !device.serverUrl->empty();
    if (configured && device.lastSyncAt) {
        auto lastSync = formatLocalDate(localFromMs(*msFromInstant(*device.lastSyncAt)));
        auto days = daysBetween(lastSync, context.today);
        auto hiddenUntil = device.syncWarningDismissedUntil ? msFromInstant(*device.syncWarningDismissedUntil) : std::nullopt;
        // Shown past three days: a last sync on the 1st and today the 5th gives 4 days. The
        // warning stays hidden while the dismissal instant written by postSyncStripHidden is still
        // in the future.
        if (days > 3 && !(hiddenUntil && *hiddenUntil > nowMs)) {
            // The button "Faire une sauvegarde" joins the strip with the backup section.
            strips["syncWarning"] = { { "text", "Aucune synchronisation depuis " + std::to_string(days)
                                                     + " jours. Pensez à faire une sauvegarde sur clé USB." } };
        }
    }
    strips["notices"] = acknowledgedNotices(exchange, user);

    std::error_code error;
    // The error_code overload does not throw; when the space cannot be read, the low-disk strip is
    // left out.
    auto space = std::filesystem::space(exchange.app.options().dataFolder, error);
    constexpr std::uintmax_t kLowDisk = 314572800;
    // The dismissal lives in the window entries and is set by postStorageStripHidden; once set,
    // this strip no longer shows even if space stays low.
    if (!error && space.available < kLowDisk && !exchange.app.windowEntries().get(localkeys::kLowDiskDismissed)) {
        strips["lowDisk"] = { { "text", "Espace disque faible : " + sizeText(space.available)
                                           + " restants. Faites une sauvegarde et libérez de l'espace." } };
    }
    return strips;
}

Json userMenu(const User& user)
{
    // A teacher with a non-empty subject label is introduced by that subject. Everyone else is
    // introduced by their role label.
    std::string label = fmt::formalName(user.civility, user.lastName) + " · "
        + (user.role == Role::Enseignant && user.subjectLabel && !user.subjectLabel->empty() ? *user.subjectLabel
                                                                                            : roleLabel(user.role.text()));
    return { { "initials", fmt::initials(user.lastName, user.firstName) }, { "label", label } };
}

// The year and period selectors of the top bar; none until a year with periods exists.
Json contextSelectorsJson(Exchange& exchange, const AppContext& app, const std::string& focusCycle)
{
    ReadTx reader(exchange.app.store());
    // The period context comes from the store and the locally chosen term, so the selectors mark
    // the year and period picked through postContext.
    auto context = periodContext(reader, exchange.app.localEntries(), app.today);
    Json selectors = Json::array();
    for (const auto& selector : contextSelectors(reader, context, app.identity.cycles, focusCycle)) {
        Json options = Json::array();
        for (const auto& option : selector.options)
            options.push_back({ { "value", option.value }, { "label", option.label }, { "selected", option.selected } });
        selectors.push_back({ { "label", selector.label }, { "options", options } });
    }
    return selectors;
}

Json identity(const AppContext& context)
{
    const auto& identity = context.identity;
    std::string place;
    // Joins the non-empty parts with a comma: a commune with no city gives just the commune.
    for (const auto* part : { &identity.commune, &identity.city }) {
        if (!part->empty())
            place += (place.empty() ? "" : ", ") + *part;
    }
    return { { "name", identity.name.empty() ? "Établissement" : identity.name }, { "place", place },
        { "logo", identity.logo.value_or("") } };
}

}

std::string renderDocument(Exchange& exchange, const Page& page)
{
    auto context = appContext(exchange.app.store(), exchange.app.clock());
    Json data = { { "title", page.title }, { "windowTitle", page.title + " · " + kProduct }, { "product", kProduct } };
    // A page without a view gets empty content but still its frame.
    data["content"] = page.view.empty() ? std::string() : render(page.view, page.data);

    // A region refreshing itself leaves the notices waiting for the page.
    const auto& request = exchange.request;
    // The whole document is drawn for a plain request or an htmx request aimed at the "app"
    // target. Only then are the application's queued notices taken; a smaller region leaves them
    // queued for the next full page.
    bool wholePage = !request.fromHtmx() || request.header("hx-target") == "app";
    auto notices = wholePage ? exchange.app.takeNotices() : std::vector<Notice>();
    // The notices raised during this exchange are always shown. Clearing them afterwards keeps
    // them from being emitted a second time.
    for (auto& notice : exchange.notices())
        notices.push_back(std::move(notice));
    exchange.notices().clear();
    Json list = Json::array();
    for (const auto& notice : notices)
        list.push_back(noticeJson(notice));
    data["notices"] = list.dump();

    const auto& user = exchange.user();
    // Without a logged-in user, no shell is built and the template gets only title, content and
    // notices.
    if (user) {
        data["shell"] = {
            { "school", identity(context) },
            { "nav", navigation(exchange) },
            { "poste", context.device.posteName + " · " + context.device.posteCode },
            { "sync", syncStatus(exchange, context) },
            { "user", userMenu(*user) },
            { "strips", statusStrips(exchange, context, *user) },
            { "collapsed", page.collapsed },
            { "live", liveRegion(exchange.request, "bandeaux", { "device", "audit", "outbox", "settings", "users" }) },
            { "prompt", exchange.app.session().locked() ? std::string() : credentialsPrompt(exchange) },
        };
        // The auto-lock delay is passed only while the session is unlocked and a positive delay is
        // set; zero turns it off.
        if (!exchange.app.session().locked() && context.device.autoLockMinutes > 0)
            data["autoLock"] = std::to_string(context.device.autoLockMinutes);
        if (page.showContext)
            data["shell"]["context"] = contextSelectorsJson(exchange, context, page.focusCycle);
        // The demo banner needs both the demo flag on the device and a fixed date on the clock.
        if (context.device.isDemo.value_or(false) && !exchange.app.clock().demoDate().empty())
            data["shell"]["demo"] = "Démonstration · date fixée au " + fmt::date(exchange.app.clock().demoDate());
    }
    return render("shell/document", data);
}

Json syncPillData(const SyncStatus& status, const Device& device, std::int64_t nowMs)
{
    bool configured = syncConfigured(device);
    // The engine's last sync time wins; the device record is the fallback before the engine has
    // run.
    auto lastSyncAt = status.lastSyncAt ? status.lastSyncAt : device.lastSyncAt;
    // Changes still waiting mean the server does not have everything yet: the pill says so as when offline.
    SyncState shown = status.state == SyncState::Online && status.pending > 0 ? SyncState::Offline : status.state;
    const auto& state = describeSyncState(shown);
    std::string label(state.pillLabel);
    if (shown == SyncState::Online) {
        if (lastSyncAt)
            label += " · " + fmt::relative(*lastSyncAt, nowMs);
    } else if (shown == SyncState::Offline || shown == SyncState::Unconfigured) {
        if (status.pending > 0 && configured)
            label += " · " + fmt::count(status.pending, "modification") + " sur ce poste";
        else if (lastSyncAt)
            label += " · Données au " + fmt::dateShort(formatLocalDate(localFromMs(*msFromInstant(*lastSyncAt))))
                + " à " + fmt::time(*lastSyncAt);
        else
            label += " · Données enregistrées sur ce poste";
    }
    bool online = shown == SyncState::Online;
    std::string explanation = online ? "Toutes les modifications de ce poste sont enregistrées sur le serveur de l'établissement."
        : configured ? "Vos données sont enregistrées sur ce poste. Elles seront envoyées automatiquement dès que la connexion revient."
                     : "Vos données sont enregistrées sur ce poste. Aucun serveur de synchronisation n'est configuré : les autres "
                       "postes ne voient pas ces modifications.";
    std::string last = "Dernière synchronisation : " + (lastSyncAt ? fmt::relative(*lastSyncAt, nowMs) : "jamais");
    // Without a server nothing waits: every change is already where it stays, on this workstation.
    if (status.pending > 0 && configured)
        last += " · " + fmt::count(status.pending, "modification") + " en attente";
    Json pill = { { "label", label }, { "tone", storedText(state.tone) }, { "explanation", explanation },
        { "last", last }, { "configured", configured } };
    // Uses the engine's state, not the shown one, so an error message appears only for a real
    // Error state.
    if (status.state == SyncState::Error && status.error)
        pill["error"] = *status.error;
    if (status.conflicts > 0)
        pill["conflicts"] = fmt::count(status.conflicts, "conflit") + " à résoudre (saisie des notes).";
    if (device.lastBackupAt)
        pill["backup"] = "Dernière sauvegarde : " + fmt::relative(*device.lastBackupAt, nowMs);
    return pill;
}

Response notFoundScreen(Exchange& exchange)
{
    return exchange.page(Page { .title = "Page introuvable", .view = "shell/not_found", .status = 404 });
}

Response comingScreen(Exchange& exchange, const std::string& title)
{
    return exchange.page(Page { .title = title, .view = "shell/coming", .data = { { "title", title } } });
}

Response errorScreen(Exchange& exchange)
{
    // If drawing the error page itself throws, a fixed plain-text 500 reply is returned, so the
    // error handler never throws on its own.
    try {
        return exchange.page(Page { .title = "Erreur", .view = "shell/error", .status = 500 });
    } catch (const std::exception&) {
        return Response::text(500, "Cette page n’a pas pu s’afficher. Réessayez. Vos données ne sont pas touchées.");
    }
}

namespace {

// The top bar's choice of year and period.
Response postContext(Exchange& exchange)
{
    // The choice arrives as "year|period" and is split at the first bar. A value with no bar is
    // refused as a user error.
    auto choice = exchange.request.formValue("choix");
    auto bar = choice.find('|');
    if (bar == std::string::npos)
        throw UserError("Choix de période illisible.");
    ReadTx reader(exchange.app.store());
    chooseTerm(reader, exchange.app.localEntries(), choice.substr(0, bar), choice.substr(bar + 1));
    return Response::redirect(currentPage(exchange.request));
}

Response postSyncStripHidden(Exchange& exchange)
{
    // Hides the stale-sync strip for 24 hours from the real clock; statusStrips compares this
    // instant with the current time.
    auto until = exchange.app.clock().realNowMs() + 24LL * 3600 * 1000;
    updateDevice(exchange.app.store(), { { "syncWarningDismissedUntil", instantFromMs(until) } });
    return Response::redirect(currentPage(exchange.request));
}

// The pill alone, as it reloads itself when the status changes.
Response syncPillRegion(Exchange& exchange)
{
    auto context = appContext(exchange.app.store(), exchange.app.clock());
    return exchange.fragment("shell/sync_pill", syncStatus(exchange, context));
}

Response postSyncNow(Exchange& exchange)
{
    // Only asks the engine to run; the 204 lets the request finish with no page change, and the
    // pill updates through its live region.
    exchange.app.sync().requestRun();
    Response response;
    response.status = 204;
    return response;
}

Response postStorageStripHidden(Exchange& exchange)
{
    exchange.app.windowEntries().set(localkeys::kLowDiskDismissed, "1");
    return Response::redirect(currentPage(exchange.request));
}

Response postNoticeSeen(Exchange& exchange)
{
    const auto& user = *exchange.user();
    auto& entries = exchange.app.localEntries();
    auto seen = seenNotices(entries, user.id);
    // Appends the id with no check for duplicates. The list keeps only the 200 most recent ids: at
    // 201, the oldest one is erased from the front.
    seen.push_back(exchange.params.at("id"));
    if (seen.size() > 200)
        seen.erase(seen.begin(), seen.end() - 200);
    entries.set(localkeys::syncNoticesSeen(user.id), Json(seen).dump());
    return Response::redirect(currentPage(exchange.request));
}

}

void addShellRoutes(Router& router)
{
    // Every shell route is open to all users; the strips and the pill only use state that belongs
    // to the workstation or to the current user.
    router.post("/contexte", kEveryUser, postContext);
    router.post("/bandeaux/synchronisation/masquer", kEveryUser, postSyncStripHidden);
    router.get("/synchronisation/pastille", kEveryUser, syncPillRegion);
    router.post("/synchronisation/maintenant", kEveryUser, postSyncNow);
    router.post("/bandeaux/espace/masquer", kEveryUser, postStorageStripHidden);
    router.post("/bandeaux/avis/:id/vu", kEveryUser, postNoticeSeen);
}

}
