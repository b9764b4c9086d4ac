/*
 * Keeps one window's login state and moves it between the in-memory State, the store's user and
 * login-attempt records, and two key-value storages. login reads the attempt counter and the user,
 * refuses a locked-out identifier before hashing, spends one hash check whether or not the user
 * exists, then either records a failure or clears the counter and opens the session. open, lock
 * and unlock change the state under m_mutex and rewrite the session entry through save, and
 * restore reads that entry back at start-up. The recovery methods act only while the persistent
 * storage holds the restore marker for this store's path, and both recoverAccess and open remove
 * it.
 */
#include "core/session.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/key_values.h"
#include "core/local_keys.h"
#include "core/password_rule.h"
#include "core/permissions.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"

#include <algorithm>

namespace moranda {

namespace {

    // Five failures in a row lock the identifier out for 120000 ms of the application clock. Five
    // wrong PINs refuse PIN unlocking until the next fresh lock or a password unlock.
    constexpr int kMaxFailures = 5;
    constexpr std::int64_t kLockOutMs = 120000;
    constexpr int kMaxWrongPins = 5;

    // Checked when the identifier has no usable hash, so that an unknown identifier costs the same time as a
    // known one and the answer's delay does not tell which identifiers exist.
    constexpr std::string_view kDecoyHash = "0000000000000000000000000000000000000000000000000000000000000000";
    constexpr std::string_view kDecoySalt = "00000000000000000000000000000000";

    // A user without both a hash and a salt never matches, so an account whose password was never
    // set cannot be entered with any password.
    bool passwordMatches(const User& user, std::string_view password)
    {
        if (!user.passwordHash || !user.passwordSalt)
            return false;
        return verifySecret(password, *user.passwordHash, *user.passwordSalt);
    }

    // Locked only while a lock-out instant exists, parses and lies after nowMs. An instant that
    // does not parse counts as not locked.
    bool lockedOut(const LoginAttempt& counter, std::int64_t nowMs)
    {
        if (!counter.lockedUntil)
            return false;
        auto until = msFromInstant(*counter.lockedUntil);
        return until && *until > nowMs;
    }

    Actor actorOf(const User& user)
    {
        return Actor { user.id, fmt::formalName(user.civility, user.lastName), user.role.text() };
    }

    // Exactly four ASCII digits: "0123" passes, while "123" and "12a4" do not.
    bool isFourDigits(std::string_view pin)
    {
        return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    // Recovery offers only active accounts whose role passes isManagerRole.
    bool isManagement(const User& user)
    {
        return user.active && isManagerRole(user.role.text());
    }

    // Records one more failure of the identifier: the fifth in a row locks it out and starts the count again.
    LoginResult recordFailure(Store& store, const std::string& key, std::int64_t nowMs)
    {
        Tx tx(store);
        // An identifier with no record starts from an empty counter. Records are keyed by the
        // normalised identifier whether or not a user has that login, so unknown identifiers lock
        // out like known ones.
        LoginAttempt counter = getRecord<LoginAttempt>(tx, key).value_or(LoginAttempt {});
        counter.login = key;
        // While lockedUntil is still set, earlier failures are ignored and the count restarts at
        // one. Example: a count of 3 becomes 4, giving Invalid with 1 attempt left. A count of 4
        // becomes 5, which resets failures to 0 and locks until nowMs + 120000.
        int failures = 1 + (counter.lockedUntil ? 0 : static_cast<int>(counter.failures));
        LoginResult result;
        if (failures >= kMaxFailures) {
            counter.failures = 0;
            counter.lockedUntil = instantFromMs(nowMs + kLockOutMs);
            result.outcome = LoginResult::Outcome::Locked;
            result.lockedUntil = *counter.lockedUntil;
        } else {
            counter.failures = failures;
            counter.lockedUntil.reset();
            result.outcome = LoginResult::Outcome::Invalid;
            result.attemptsLeft = kMaxFailures - failures;
        }
        tx.put(LoginAttempt::kTable, Json(counter));
        tx.commit();
        return result;
    }

}

std::string countdownText(std::int64_t ms)
{
    // Rounds up so that 1 ms left shows "1 s" and never "0 s" early; zero or negative input shows
    // "0 s". Example: 125000 ms gives 125 s, which is "2 min" with a rest of 5, written "2 min 05
    // s"; 120000 ms gives "2 min".
    std::int64_t seconds = ms <= 0 ? 0 : (ms + 999) / 1000;
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    std::string minutes = std::to_string(seconds / 60) + " min";
    std::int64_t rest = seconds % 60;
    if (rest == 0)
        return minutes;
    return minutes + (rest < 10 ? " 0" : " ") + std::to_string(rest) + " s";
}

std::string loginRefusalMessage(const LoginResult& result, std::int64_t nowMs)
{
    switch (result.outcome) {
    case LoginResult::Outcome::Ok:
        return {};
    case LoginResult::Outcome::Locked:
        // A lockedUntil that does not parse falls back to nowMs, so the countdown reads "0 s".
        return "Trop de tentatives. Réessayez dans "
            + countdownText(msFromInstant(result.lockedUntil).value_or(nowMs) - nowMs) + ".";
    case LoginResult::Outcome::Invalid:
        return "Identifiant ou mot de passe incorrect";
    case LoginResult::Outcome::Inactive:
        return "Ce compte est désactivé. Contactez l’administrateur de votre établissement.";
    }
    return {};
}

// The marker's value is the store's path, so only the restored store honours it.
void allowAccessRecovery(KeyValues& persistent, const Store& store) { persistent.set(localkeys::kRestoreRecovery, store.path()); }

Session::Session(Store& store, KeyValues& persistent, KeyValues& window)
    : m_store(store)
    , m_persistent(persistent)
    , m_window(window)
{
}

LoginResult Session::login(std::string_view identifier, std::string_view password, StayConnected stay)
{
    // The same normalised key names the attempt counter and is matched against the users' login
    // field, so " Admin " and "admin" share one counter.
    std::string key = text::lower(text::trim(identifier));
    if (key.empty() || password.empty())
        throw UserError("Saisissez votre identifiant et votre mot de passe.");

    std::optional<LoginAttempt> counter;
    std::optional<User> user;
    {
        // The read scope closes before any hashing and before recordFailure opens its own write
        // transaction.
        ReadTx read(m_store);
        counter = getRecord<LoginAttempt>(read, key);
        auto found = findRecords<User>(read, "login", key);
        if (!found.empty())
            user = found.front();
    }
    std::int64_t now = m_store.clock().nowMs();
    // A locked identifier is refused before any hash is computed, and its counter is left
    // untouched, so attempts during the lock-out neither count nor extend it.
    if (counter && lockedOut(*counter, now)) {
        LoginResult result;
        result.outcome = LoginResult::Outcome::Locked;
        result.lockedUntil = *counter->lockedUntil;
        return result;
    }

    bool good = false;
    // An unknown user, or one lacking a hash or salt, still costs one PBKDF2 run on the decoy.
    // That result is discarded and good stays false.
    if (user && user->passwordHash && user->passwordSalt)
        good = passwordMatches(*user, password);
    else
        verifySecret(password, kDecoyHash, kDecoySalt);
    if (!good)
        return recordFailure(m_store, key, now);
    // Activity is checked only after a correct password. A wrong password on an inactive account
    // is therefore counted and answered Invalid, and a correct one leaves the counter as it was.
    if (!user->active) {
        LoginResult result;
        result.outcome = LoginResult::Outcome::Inactive;
        return result;
    }

    {
        Tx tx(m_store);
        // Success erases the counter, so five new failures are needed before the next lock-out.
        tx.erase(LoginAttempt::kTable, key);
        tx.commit();
    }
    open(*user, stay);
    LoginResult result;
    result.outcome = LoginResult::Outcome::Ok;
    // Read back through user() so the result carries the record with lastLoginAt whenever that
    // update succeeded.
    result.user = this->user();
    return result;
}

void Session::open(const User& user, StayConnected stay)
{
    {
        std::lock_guard lock(m_mutex);
        // Both storages lose any earlier entry, so a login that chose the window cannot be
        // followed by an older kept session reappearing. The new state starts unlocked with no
        // wrong PINs.
        m_persistent.remove(localkeys::kSession);
        m_window.remove(localkeys::kSession);
        m_state = State { user, stay == StayConnected::Yes ? &m_persistent : &m_window, false, 0 };
        save();
    }
    // A login ends the window left open for recovery after a restore.
    m_persistent.remove(localkeys::kRestoreRecovery);
    // Clearing the marker lets a user who must change the password see the prompt again after this
    // login.
    if (user.mustChangePassword)
        m_window.remove(localkeys::kMustChangePasswordPrompted);

    // Recording the login must never prevent it.
    try {
        Context ctx { m_store, actorOf(user) };
        // lastLoginAt uses realNowMs, while lock-outs use the application clock nowMs. The same
        // update writes the "auth.login" entry.
        Json saved = updateRecord(ctx, User::kTable, user.id,
            Json { { "lastLoginAt", instantFromMs(m_store.clock().realNowMs()) } },
            { { "auth.login", "user", user.id, "Connexion de " + ctx.actor.name } });
        std::lock_guard lock(m_mutex);
        // The saved record replaces the state only if the same user is still logged in, so a
        // logout or another login during the update is kept.
        if (m_state.user && m_state.user->id == user.id)
            m_state.user = saved.get<User>();
    } catch (const std::exception&) {
    }
}

// With the mutex held. The lock and the count of wrong PINs are kept in the session's own entry, so that a
// session kept across restarts comes back as locked as it was left, with the PIN guesses already spent.
void Session::save()
{
    // Nothing is written without a user or a chosen storage.
    if (!m_state.user || !m_state.storage)
        return;
    // Only values that differ from the defaults are written, so an unlocked session with no wrong
    // PINs stores just its userId.
    Json entry { { "userId", m_state.user->id } };
    if (m_state.locked)
        entry["locked"] = true;
    if (m_state.wrongPins > 0)
        entry["wrongPins"] = m_state.wrongPins;
    m_state.storage->set(localkeys::kSession, entry.dump());
}

// With the mutex held.
void Session::clear()
{
    // Both storages are emptied, not only m_state.storage, so no entry survives in either.
    m_persistent.remove(localkeys::kSession);
    m_window.remove(localkeys::kSession);
    m_state = State {};
}

std::optional<User> Session::loadUser(const std::string& id)
{
    ReadTx read(m_store);
    return getRecord<User>(read, id);
}

std::string Session::schoolName()
{
    ReadTx read(m_store);
    return readSettings<IdentitySettings>(read).name;
}

bool Session::restore()
{
    // The window's entry wins over the persistent one. The storage it came from becomes the
    // session's storage, so later saves go back there.
    KeyValues* storage = &m_window;
    auto entry = m_window.get(localkeys::kSession);
    if (!entry) {
        storage = &m_persistent;
        entry = m_persistent.get(localkeys::kSession);
    }
    if (!entry)
        return false;
    // Parsed without exceptions. Text that is not JSON, or that lacks a string userId, leaves no
    // user, and both entries are then cleared.
    Json doc = Json::parse(*entry, nullptr, false);
    std::optional<User> user;
    if (doc.is_object() && doc.contains("userId") && doc["userId"].is_string())
        user = loadUser(doc["userId"].get<std::string>());
    std::lock_guard lock(m_mutex);
    if (!user || !user->active) {
        clear();
        return false;
    }
    bool locked = doc.contains("locked") && doc["locked"] == true;
    // The count is clamped to 0..5, so a stored 9 restores as 5 and the PIN stays refused. A
    // missing or non-integer count gives 0.
    int wrongPins = doc.contains("wrongPins") && doc["wrongPins"].is_number_integer() ? doc["wrongPins"].get<int>() : 0;
    m_state = State { std::move(user), storage, locked, std::clamp(wrongPins, 0, kMaxWrongPins) };
    return true;
}

void Session::logout()
{
    std::lock_guard lock(m_mutex);
    clear();
}

void Session::lock()
{
    std::lock_guard lock(m_mutex);
    // Locking a session that is already locked keeps its wrong-PIN count. A fresh lock resets the
    // count to zero and saves the entry.
    if (!m_state.user || m_state.locked)
        return;
    m_state.locked = true;
    m_state.wrongPins = 0;
    save();
}

bool Session::unlock(std::string_view secret, UnlockWith method)
{
    User user;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.user)
            return false;
        user = *m_state.user;
        if (method == UnlockWith::Pin) {
            // With wrongPins at 5 the PIN is refused without hashing. Password unlocking never
            // depends on this count.
            if (!user.pinHash || !user.pinSalt || m_state.wrongPins >= kMaxWrongPins)
                return false;
            // The guess is counted before it is checked: concurrent or interrupted attempts cannot exceed the
            // allowance.
            ++m_state.wrongPins;
            save();
        }
    }
    // The slow check runs without the mutex, on a copy of the user taken under it.
    bool good = method == UnlockWith::Pin ? verifySecret(secret, *user.pinHash, *user.pinSalt)
                                          : passwordMatches(user, secret);
    if (!good)
        return false;
    std::lock_guard lock(m_mutex);
    // If the session ended or changed user during the check, even a correct secret unlocks
    // nothing.
    if (!m_state.user || m_state.user->id != user.id)
        return false;
    m_state.locked = false;
    // A correct PIN or password resets the count. Example: after four wrong PINs, the fifth
    // attempt is counted to 5 first, and if it is right the count goes back to 0.
    m_state.wrongPins = 0;
    save();
    return true;
}

void Session::refresh()
{
    std::string id;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.user)
            return;
        id = m_state.user->id;
    }
    // Loaded without the mutex. The id check below discards the result if the session changed user
    // in the meantime.
    auto fresh = loadUser(id);
    std::lock_guard lock(m_mutex);
    if (!m_state.user || m_state.user->id != id)
        return;
    if (!fresh || !fresh->active)
        clear();
    else
        m_state.user = std::move(fresh);
}

std::optional<User> Session::user() const
{
    std::lock_guard lock(m_mutex);
    return m_state.user;
}

bool Session::locked() const
{
    std::lock_guard lock(m_mutex);
    return m_state.user && m_state.locked;
}

bool Session::can(std::string_view permission) const
{
    std::lock_guard lock(m_mutex);
    // Permissions follow the role text of the cached user, which refresh keeps in step with the
    // table.
    return m_state.user && hasPermission(m_state.user->role.text(), permission);
}

Actor Session::actor() const
{
    std::lock_guard lock(m_mutex);
    return m_state.user ? actorOf(*m_state.user) : Actor {};
}

Context Session::context() const { return Context { m_store, actor() }; }

std::string Session::displayName() const
{
    std::lock_guard lock(m_mutex);
    if (!m_state.user)
        return {};
    const User& user = *m_state.user;
    // A teacher with a non-empty subject label shows that label; every other user shows the role
    // label.
    bool showSubject = user.role == Role::Enseignant && user.subjectLabel && !user.subjectLabel->empty();
    return fmt::formalName(user.civility, user.lastName) + " · "
        + (showSubject ? *user.subjectLabel : roleLabel(user.role.text()));
}

bool Session::pinAvailable() const
{
    std::lock_guard lock(m_mutex);
    return m_state.user && m_state.user->pinHash && m_state.user->pinSalt;
}

int Session::wrongPins() const
{
    std::lock_guard lock(m_mutex);
    return m_state.wrongPins;
}

bool Session::pinOffered() const { return pinAvailable() && wrongPins() < kMaxWrongPins; }

std::string Session::changeCredentials(const CredentialsChange& change)
{
    // Works on a copy of the user, so the checks below run without the mutex.
    auto current = user();
    if (!current)
        throw PermissionError();
    if (change.currentPassword.empty())
        throw UserError("Saisissez votre mot de passe actuel.");
    // The new password is checked against the rule with the user's personal phone and the school
    // name as context.
    if (!change.newPassword.empty())
        if (auto problem = passwordProblem(change.newPassword, { current->personalPhone, schoolName() }))
            throw UserError(*problem);
    // The confirmation must equal the new password even when both are empty, so a change of PIN
    // alone needs an empty confirmation.
    if (change.confirmation != change.newPassword)
        throw UserError("La confirmation ne correspond pas au nouveau mot de passe.");
    if (!change.newPin.empty() && !isFourDigits(change.newPin))
        throw UserError("Le code PIN doit comporter 4 chiffres.");
    if (change.newPassword.empty() && change.newPin.empty())
        throw UserError("Saisissez un nouveau mot de passe ou un code PIN.");

    // The current password is checked against the stored record, not the cached one, so a password
    // changed from another window is the one required.
    auto stored = loadUser(current->id);
    if (!stored || !passwordMatches(*stored, change.currentPassword))
        throw UserError("Mot de passe actuel incorrect.");

    Json patch = Json::object();
    std::vector<std::string> changes;
    if (!change.newPassword.empty()) {
        patch.update(passwordFields(change.newPassword));
        // A new password clears mustChangePassword; a new PIN alone leaves it set.
        patch["mustChangePassword"] = false;
        changes.push_back("Mot de passe modifié");
    }
    if (!change.newPin.empty()) {
        patch.update(pinFields(change.newPin));
        changes.push_back("Code PIN modifié");
    }
    // changes holds one or two entries here, so front() exists. With both it reads "Mot de passe
    // modifié · Code PIN modifié".
    std::string summary = changes.front();
    for (std::size_t i = 1; i < changes.size(); ++i)
        summary += " · " + changes[i];

    Context ctx = context();
    Json saved
        = updateRecord(ctx, User::kTable, stored->id, patch, { { "user.credentials", "user", stored->id, summary } });
    {
        std::lock_guard lock(m_mutex);
        if (m_state.user && m_state.user->id == stored->id)
            m_state.user = saved.get<User>();
    }
    return "Identifiants mis à jour.";
}

bool Session::credentialsPromptDue() const
{
    auto current = user();
    // The prompt marker lives in the window storage, so each window asks again until the dialog is
    // closed there.
    return current && current->mustChangePassword && !m_window.get(localkeys::kMustChangePasswordPrompted);
}

void Session::credentialsPromptClosed() { m_window.set(localkeys::kMustChangePasswordPrompted, "1"); }

bool Session::accessRecoveryAvailable()
{
    // The marker must name this store's path; a restore into another store opens no recovery here.
    if (m_persistent.get(localkeys::kRestoreRecovery) != m_store.path())
        return false;
    ReadTx read(m_store);
    auto device = getRecord<Device>(read, "device").value_or(Device {});
    // A missing device record counts as neither demonstration nor account mode.
    if (device.isDemo.value_or(false) || device.accountMode.value_or(false))
        return false;
    auto users = selectRecords<User>(read, Query {});
    // An empty users table offers no recovery, and a single active user with a hash closes it.
    // Inactive users with hashes do not count.
    return !users.empty()
        && std::none_of(users.begin(), users.end(), [](const User& u) { return u.active && u.passwordHash; });
}

std::vector<User> Session::recoveryAccounts()
{
    if (!accessRecoveryAvailable())
        return {};
    std::vector<User> accounts;
    {
        ReadTx read(m_store);
        for (auto& user : selectRecords<User>(read, Query {}))
            if (isManagement(user))
                accounts.push_back(std::move(user));
    }
    // A role's index in roles(). A role missing from that list gets the list's size and so sorts
    // last.
    auto position = [](const Coded<Role>& role) {
        const auto& listed = roles();
        return std::find_if(listed.begin(), listed.end(), [&](const RoleInfo& r) { return role == r.value; })
            - listed.begin();
    };
    std::sort(accounts.begin(), accounts.end(), [&](const User& a, const User& b) {
        if (a.role != b.role)
            return position(a.role) < position(b.role);
        return text::lessFrench(a.lastName, b.lastName);
    });
    return accounts;
}

// Sets a new password on one management account, in one transaction with both audit entries, and only once:
// the permission given by the restore is consumed when the password is written.
std::string Session::recoverAccess(const AccessRecovery& request)
{
    if (!accessRecoveryAvailable())
        throw StateError("La définition d’un mot de passe sans connexion n’est possible que juste après la "
                         "restauration d’une sauvegarde sur ce poste.");
    // The id must be one of the listed management accounts, so an inactive or non-management user
    // cannot be chosen.
    auto accounts = recoveryAccounts();
    auto chosen = std::find_if(accounts.begin(), accounts.end(), [&](const User& u) { return u.id == request.userId; });
    if (chosen == accounts.end())
        throw UserError("Choisissez un compte de direction.");
    if (auto problem = passwordProblem(request.newPassword, { chosen->personalPhone, schoolName() }))
        throw UserError(*problem);
    if (request.confirmation != request.newPassword)
        throw UserError("La confirmation ne correspond pas.");

    // Written as the default Actor, since no session is involved.
    Context ctx { m_store, Actor {} };
    auto patch = passwordFields(request.newPassword);
    patch["mustChangePassword"] = false;
    updateRecord(ctx, User::kTable, chosen->id, patch,
        { { "user.credentials", "user", chosen->id,
              "Mot de passe local défini après restauration d’une sauvegarde (aucun compte n’avait de mot de passe "
              "sur ce poste)" },
            { "auth.recover", "user", chosen->id, "Accès rétabli après restauration pour " + chosen->login } });
    // The marker is removed only after updateRecord returned without throwing. From then on
    // accessRecoveryAvailable is false, so the recovery happens once.
    m_persistent.remove(localkeys::kRestoreRecovery);
    return "Connectez-vous avec l’identifiant " + chosen->login + " et ce mot de passe.";
}

}
