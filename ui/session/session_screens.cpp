/*
 * Serves the login, lock, school-choice, access-recovery and credentials screens, and registers
 * their routes. Every login page is built from loginData, which reads the identity and device
 * settings and adds the recovery accounts when the session offers access recovery. postLogin and
 * postRecovery then add form values and errors to that data before rendering. The lock comes in
 * two forms: lockPanel renders the panel alone for an htmx swap over the current page, and
 * lockScreen wraps the same panel in a page of its own that carries a return address. returnPath
 * filters every address used after login or unlock.
 */
#include "ui/session/session_screens.h"

#include "core/app_context.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/password_rule.h"
#include "core/permissions.h"
#include "core/data_folder.h"
#include "core/schools.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "ui/templates.h"

namespace moranda::ui {

namespace {

constexpr const char* kVersion = MORANDA_VERSION;

// Where the login returns: a path of this application other than the login itself.
std::string returnPath(const std::string& asked, const User& user)
{
    bool local = asked.starts_with('/') && !asked.starts_with("//") && asked.find('\\') == std::string::npos;
    // Anything starting with /connexion, including /connexion/attente, would lead back to the
    // login, so it also goes to the landing page.
    if (!local || asked.starts_with("/connexion"))
        return std::string(landingPath(user.role.text()));
    return asked;
}

Json loginData(Exchange& exchange)
{
    auto context = appContext(exchange.app.store(), exchange.app.clock());
    const auto& identity = context.identity;
    // The status line depends only on whether a non-empty server URL is set; with one, the screen
    // says the workstation is offline.
    bool configured = context.device.serverUrl && !context.device.serverUrl->empty();
    Json data = { { "school", identity.name }, { "logo", identity.logo.value_or("") },
        { "poste", context.device.posteName }, { "version", kVersion },
        { "status", configured ? "Hors ligne · Données enregistrées sur ce poste" : "Données enregistrées sur ce poste" },
        { "retour", exchange.request.queryValue("retour") } };
    auto& session = exchange.app.session();
    // Each recovery account is labelled "formal name · role (login)" and is posted back by its id
    // in the "compte" field.
    if (session.accessRecoveryAvailable()) {
        Json accounts = Json::array();
        for (const auto& user : session.recoveryAccounts()) {
            accounts.push_back({ { "id", user.id },
                { "label", fmt::formalName(user.civility, user.lastName) + " · " + roleLabel(user.role.text()) + " (" + user.login + ")" } });
        }
        data["recovery"] = { { "accounts", accounts } };
    }
    return data;
}

Response loginPage(Exchange& exchange, Json data)
{
    return exchange.page(Page { .title = "Connexion", .view = "session/login", .data = std::move(data) });
}

PasswordContext passwordContext(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    PasswordContext context;
    // The school name and, when someone is signed in, their personal phone go to passwordChecks
    // along with the password. On the login screens there is no user, so the phone stays unset.
    context.schoolName = readSettings<IdentitySettings>(reader).name;
    if (const auto& user = exchange.user())
        context.phone = user->personalPhone;
    return context;
}

}

Json passwordRuleHint(const std::string& password, const PasswordContext& context)
{
    Json hint = { { "summary", "Mot de passe du personnel : " + std::string(kPasswordRuleSummary) } };
    // Before anything is typed, only the summary is returned, with no checks and no verdict, so an
    // empty field never shows failures.
    if (password.empty())
        return hint;
    auto checks = passwordChecks(password, context);
    Json list = Json::array();
    for (const auto& check : checks)
        list.push_back({ { "label", check.label }, { "passed", check.passed } });
    hint["checks"] = list;
    hint["verdict"] = passwordVerdict(checks);
    return hint;
}

namespace {

Json credentialsData(Exchange& exchange, bool forced)
{
    // The dialog always opens with the hint for an empty password; forced marks the prompt that
    // opened by itself.
    return { { "forced", forced }, { "hint", passwordRuleHint("", passwordContext(exchange)) } };
}

}

std::string lockPanel(Exchange& exchange, const LockPanel& panel)
{
    auto& session = exchange.app.session();
    // This dereferences exchange.user() without a check, so a signed-in user is required.
    const auto& user = *exchange.user();
    // The PIN field is shown only when the session offers a PIN and password mode was not asked
    // for. pinOffered is sent separately so the password view can still offer to switch back to
    // the PIN.
    bool pin = session.pinOffered() && !panel.passwordMode;
    // A teacher with a non-empty subject label is shown by that subject; everyone else is shown by
    // their role label.
    std::string label = user.role == Role::Enseignant && user.subjectLabel && !user.subjectLabel->empty()
        ? *user.subjectLabel
        : roleLabel(user.role.text());
    Json data = { { "initials", fmt::initials(user.lastName, user.firstName) },
        { "name", user.firstName + " " + user.lastName }, { "role", label }, { "pin", pin },
        { "pinOffered", session.pinOffered() }, { "error", panel.error } };
    // These fields are set only when the panel has a return address, that is, when the lock is a
    // page of its own. The URL-encoded copy is meant for use inside a query string.
    if (!panel.returnTo.empty()) {
        data["retour"] = panel.returnTo;
        data["retourEncoded"] = text::urlEncode(panel.returnTo);
    }
    return render("session/locked", data);
}

namespace {

Response panelResponse(Exchange& exchange, const LockPanel& panel)
{
    Response response;
    // The response holds only the panel's HTML, with no page around it, for swapping into the lock
    // container.
    response.body = lockPanel(exchange, panel);
    return response;
}

}

Response lockScreen(Exchange& exchange, const LockPanel& panel)
{
    return exchange.page(Page { .title = "Session verrouillée", .view = "session/lock_page",
        .data = { { "panel", lockPanel(exchange, panel) } } });
}

std::string credentialsPrompt(Exchange& exchange)
{
    // Returns an empty string when no prompt is due, otherwise the dialog rendered as forced.
    if (!exchange.app.session().credentialsPromptDue())
        return {};
    return render("session/credentials", credentialsData(exchange, true));
}

namespace {

Response loginScreen(Exchange& exchange)
{
    return loginPage(exchange, loginData(exchange));
}

Response postLogin(Exchange& exchange)
{
    const auto& form = exchange.request;
    auto data = loginData(exchange);
    auto identifier = form.formValue("identifiant");
    data["identifier"] = identifier;
    data["retour"] = form.formValue("retour");
    // Both fields are checked before the session is called, so empty input never reaches
    // session.login. The identifier and retour are echoed back so they need not be typed again.
    if (identifier.empty() || form.formValue("mot_de_passe").empty()) {
        data["error"] = "Saisissez votre identifiant et votre mot de passe.";
        return loginPage(exchange, data);
    }
    auto& session = exchange.app.session();
    // Only the value "1" keeps the user connected; any other value, or none, does not.
    auto stay = form.formValue("rester") == "1" ? StayConnected::Yes : StayConnected::No;
    auto result = session.login(identifier, form.formValue("mot_de_passe"), stay);
    // On success, the redirect goes through returnPath with the user who just signed in, so a
    // foreign or /connexion retour gives their landing page.
    if (result.outcome == LoginResult::Outcome::Ok)
        return Response::redirect(returnPath(form.formValue("retour"), *result.user));
    auto now = exchange.app.clock().nowMs();
    data["error"] = loginRefusalMessage(result, now);
    // The end of the lock-out is sent as milliseconds in a string. If the instant cannot be
    // converted, now is used and the countdown ends at once.
    if (result.outcome == LoginResult::Outcome::Locked)
        data["lockedUntilMs"] = std::to_string(msFromInstant(result.lockedUntil).value_or(now));
    return loginPage(exchange, data);
}

// The lock-out countdown under the login form, refreshed every second until the identifier is free.
Response loginWaitScreen(Exchange& exchange)
{
    auto until = exchange.request.queryValue("jusqua");
    auto now = exchange.app.clock().nowMs();
    Json data = Json::object();
    // Only 1 to 15 digits are accepted, so std::stoll can neither throw nor overflow. For example,
    // "1700000060000" against a now of 1700000000000 leaves 60000 ms to show.
    if (!until.empty() && until.size() < 16 && until.find_first_not_of("0123456789") == std::string::npos) {
        auto remaining = std::stoll(until) - now;
        // If the time has passed or the value is refused, the fragment gets an empty object and
        // shows no error.
        if (remaining > 0) {
            data["error"] = "Trop de tentatives. Réessayez dans " + countdownText(remaining) + ".";
            data["lockedUntilMs"] = until;
        }
    }
    return exchange.fragment("session/login_wait", data);
}

// "Changer d'établissement": the schools of this workstation, and adding one.
Response schoolsScreen(Exchange& exchange)
{
    auto& local = exchange.app.localEntries();
    ReadTx reader(exchange.app.store());
    auto name = readSettings<IdentitySettings>(reader).name;
    Json list = Json::array();
    for (const auto& school : schoolChoices(local, activeSchoolKey(local), name))
        list.push_back({ { "key", school.key }, { "name", school.name }, { "added", school.added }, { "current", school.current } });
    return exchange.fragment("session/schools", { { "schools", list } });
}

Response postSchoolChoice(Exchange& exchange)
{
    auto& local = exchange.app.localEntries();
    auto active = activeSchoolKey(local);
    const auto& key = exchange.params.at("key");
    // Choosing the school that is already active changes nothing and simply returns to the login.
    if (key == active)
        return goTo(exchange.request, "/connexion");
    ReadTx reader(exchange.app.store());
    auto name = readSettings<IdentitySettings>(reader).name;
    bool known = false;
    // The posted key must be one of the schools listed on this workstation; otherwise
    // NotFoundError is thrown before anything changes.
    for (const auto& school : listSchools(local))
        known = known || school.key == key;
    if (!known)
        throw NotFoundError("Établissement introuvable sur ce poste.");
    // Before switching, the active school is recorded under its current name with the real time. A
    // school that has no name yet is not recorded.
    if (!name.empty())
        recordSchool(local, active, name, exchange.app.clock().realNowMs());
    exchange.app.switchSchool(key);
    return goTo(exchange.request, "/");
}

Response postSchoolAddition(Exchange& exchange)
{
    auto& local = exchange.app.localEntries();
    ReadTx reader(exchange.app.store());
    auto name = readSettings<IdentitySettings>(reader).name;
    auto now = exchange.app.clock().realNowMs();
    if (!name.empty())
        recordSchool(local, activeSchoolKey(local), name, now);
    // The added school gets a fresh key derived from the current real time, after the current
    // school has been recorded.
    exchange.app.switchSchool(newSchoolKey(now));
    return goTo(exchange.request, "/");
}

Response postRecovery(Exchange& exchange)
{
    auto data = loginData(exchange);
    try {
        // On success, the result of recoverAccess is shown and the account list is removed, so the
        // form is not offered again. A UserError becomes recoveryError and the list stays.
        data["recovered"] = exchange.app.session().recoverAccess({ exchange.request.formValue("compte"),
            exchange.request.formValue("mot_de_passe"), exchange.request.formValue("confirmation") });
        data.erase("recovery");
    } catch (const UserError& error) {
        data["recoveryError"] = error.what();
    }
    return loginPage(exchange, data);
}

Response postLogout(Exchange& exchange)
{
    exchange.app.session().logout();
    return Response::redirect("/connexion");
}

// Locking from a page lays the lock over it, so that unlocking finds the page as it was left, typing
// included. A lock screen shown as a page of its own (the page was loaded while locked) carries the
// address to open once unlocked.
Response postLock(Exchange& exchange)
{
    exchange.app.session().lock();
    // An empty LockPanel gives the PIN view when a PIN is offered, with no error and no return
    // address.
    if (exchange.request.header("hx-target") == "verrou")
        return panelResponse(exchange, {});
    return Response::redirect(currentPage(exchange.request));
}

Response postUnlock(Exchange& exchange)
{
    auto& session = exchange.app.session();
    const auto& form = exchange.request;
    auto returnTo = form.formValue("retour");
    bool withPin = form.formValue("mode") == "pin" && session.pinOffered();
    // A session that is already unlocked counts as open without checking anything, so a repeated
    // submission just moves on. The PIN is used only when it was asked for and is still offered.
    bool open = !session.locked()
        || session.unlock(form.formValue(withPin ? "pin" : "mot_de_passe"), withPin ? UnlockWith::Pin : UnlockWith::Password);
    if (open) {
        // Over a page: the lock is simply taken away.
        if (form.fromHtmx() && returnTo.empty()) {
            Response removed;
            // The response has an empty body, retargeted to the inner HTML of #verrou. This
            // empties the lock container and leaves the page underneath untouched.
            removed.headers = { { "HX-Retarget", "#verrou" }, { "HX-Reswap", "innerHTML" } };
            return removed;
        }
        // Without htmx, or when a return address was given, the request navigates to that address,
        // or else to the current page, filtered through returnPath.
        return goTo(form, returnPath(returnTo.empty() ? currentPage(form) : returnTo, *exchange.user()));
    }
    // The panel falls back to password mode when the password was used, or when the session
    // stopped offering the PIN after this failed attempt.
    LockPanel panel { .error = withPin ? "Code PIN incorrect" : "Mot de passe incorrect",
        .passwordMode = !withPin || !session.pinOffered(), .returnTo = returnTo.empty() ? std::string() : returnPath(returnTo, *exchange.user()) };
    if (withPin && !session.pinOffered())
        panel.error = "Trop d’erreurs de code PIN. Saisissez votre mot de passe.";
    if (form.fromHtmx())
        return panelResponse(exchange, panel);
    // Sent without the page's scripts: the lock becomes a page of its own, which must know where to return.
    if (panel.returnTo.empty())
        panel.returnTo = returnPath(currentPage(form), *exchange.user());
    return lockScreen(exchange, panel);
}

// The PIN or the password, switched in place.
Response unlockScreen(Exchange& exchange)
{
    const auto& request = exchange.request;
    auto returnTo = request.queryValue("retour");
    const auto& user = *exchange.user();
    // If the session is no longer locked, the request goes straight to the filtered return
    // address.
    if (!exchange.app.session().locked())
        return Response::redirect(returnPath(returnTo, user));
    // Only "mot-de-passe" in the mode parameter asks for the password view; any other value shows
    // the PIN when it is offered.
    LockPanel panel { .passwordMode = request.queryValue("mode") == "mot-de-passe",
        .returnTo = returnTo.empty() ? std::string() : returnPath(returnTo, user) };
    if (request.fromHtmx())
        return panelResponse(exchange, panel);
    if (panel.returnTo.empty())
        panel.returnTo = returnPath(currentPage(request), user);
    return lockScreen(exchange, panel);
}

Response credentialsDialog(Exchange& exchange)
{
    return exchange.fragment("session/credentials", credentialsData(exchange, false));
}

Response postCredentials(Exchange& exchange)
{
    const auto& form = exchange.request;
    try {
        auto notice = exchange.app.session().changeCredentials({ form.formValue("actuel"),
            form.formValue("nouveau"), form.formValue("confirmation"), form.formValue("pin") });
        exchange.notify(notice, Tone::Success);
        // On success, the notice appears as a success toast and the dialog is replaced by the
        // session/closed fragment.
        return exchange.fragment("session/closed", Json::object());
    } catch (const UserError& error) {
        // On refusal, the dialog is rebuilt with the forced flag from the "force" field, and the
        // hint is recomputed for the typed new password so that its checks show what failed.
        auto data = credentialsData(exchange, form.formValue("force") == "1");
        data["error"] = error.what();
        data["hint"] = passwordRuleHint(form.formValue("nouveau"), passwordContext(exchange));
        return exchange.fragment("session/credentials", data);
    }
}

Response postCredentialsClose(Exchange& exchange)
{
    exchange.app.session().credentialsPromptClosed();
    return exchange.fragment("session/closed", Json::object());
}

Response postPasswordRule(Exchange& exchange)
{
    // Renders only the rule fragment for the posted new password.
    return exchange.fragment("session/rule", passwordRuleHint(exchange.request.formValue("nouveau"), passwordContext(exchange)));
}

}

void addSessionRoutes(Router& router)
{
    // The Gate::Login routes cover the login, the lock-out countdown, the school choice and access
    // recovery; the /session routes are open to every signed-in user.
    router.add({ "GET", "/connexion", Gate::Login, {}, loginScreen });
    router.add({ "POST", "/connexion", Gate::Login, {}, postLogin });
    router.add({ "GET", "/connexion/attente", Gate::Login, {}, loginWaitScreen });
    router.add({ "GET", "/connexion/etablissements", Gate::Login, {}, schoolsScreen });
    router.add({ "POST", "/connexion/etablissements/:key", Gate::Login, {}, postSchoolChoice });
    router.add({ "POST", "/connexion/etablissements-ajouter", Gate::Login, {}, postSchoolAddition });
    router.add({ "POST", "/connexion/recuperation", Gate::Login, {}, postRecovery });
    router.add({ "POST", "/session/deconnexion", Gate::Application, kEveryUser, postLogout, {}, true });
    router.post("/session/verrouiller", kEveryUser, postLock);
    router.add({ "POST", "/session/deverrouiller", Gate::Application, kEveryUser, postUnlock, {}, true });
    router.add({ "GET", "/session/deverrouiller", Gate::Application, kEveryUser, unlockScreen, {}, true });
    router.get("/session/identifiants", kEveryUser, credentialsDialog);
    router.post("/session/identifiants", kEveryUser, postCredentials);
    router.post("/session/identifiants/fermer", kEveryUser, postCredentialsClose);
    router.post("/session/regle-mot-de-passe", kEveryUser, postPasswordRule);
}

}
