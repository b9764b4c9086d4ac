#pragma once

// The session of the person at the keyboard, with logins checked against the workstation's own `users`
// table so that they work without any network: the lock-out after repeated failures, the session kept for
// the window or across restarts, the lock and its unlocking by PIN or password, the change of one's own
// credentials, and the recovery of access after restoring a backup whose users carry no password.

#include "core/records.h"
#include "core/write_path.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class KeyValues;
class Store;

// "Rester connecté sur ce poste": the session survives restarts of the application.
enum class StayConnected { No, Yes };
enum class UnlockWith { Pin, Password };

struct LoginResult {
    enum class Outcome { Ok, Locked, Invalid, Inactive };
    Outcome outcome = Outcome::Invalid;
    // Ok: the logged-in user.
    std::optional<User> user;
    // Locked: the instant until which the identifier is refused.
    std::string lockedUntil;
    // Invalid: failures left before the identifier is locked out.
    int attemptsLeft = 0;
};

// The sentence the login screen shows for a refusal, the countdown computed at `nowMs` (application clock);
// empty for a success.
std::string loginRefusalMessage(const LoginResult& result, std::int64_t nowMs);
// Remaining lock-out time in whole seconds rounded up: "45 s", "2 min", "2 min 05 s".
std::string countdownText(std::int64_t ms);

// The credentials dialog: the current password is required; an empty new password or PIN is left unchanged.
struct CredentialsChange {
    std::string currentPassword;
    std::string newPassword;
    std::string confirmation;
    std::string newPin;
};

// Setting a management account's password after a restore brought users without any.
struct AccessRecovery {
    std::string userId;
    std::string newPassword;
    std::string confirmation;
};

// Called by the restore of a backup into this store: allows one access recovery on this workstation, for this
// school only. The recovery consumes it, and so does the next successful login.
void allowAccessRecovery(KeyValues& persistent, const Store& store);

// One window's session. `persistent` holds the entries kept across restarts, `window` those of the window;
// the session, its lock and its count of wrong PINs live together in whichever of the two the login chose.
// Safe to use from several threads.
class Session {
public:
    Session(Store& store, KeyValues& persistent, KeyValues& window);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Checks the identifier (trimmed, any case) and password; five consecutive failures of one identifier,
    // known or not, refuse it for two minutes of the application clock. Raises UserError when either is empty.
    LoginResult login(std::string_view identifier, std::string_view password, StayConnected stay);
    // At start-up: takes up the session of the window, else the one kept across restarts, as it was left
    // (locked or not). A user gone or deactivated since gets no session. True when a session is open.
    bool restore();
    void logout();
    void lock();
    // Opens a locked session. After five wrong PINs only the password is accepted until the next lock.
    bool unlock(std::string_view secret, UnlockWith method);
    // To be called whenever the users table changes: follows the live record of the logged-in user, and ends
    // the session when it is gone or deactivated.
    void refresh();

    std::optional<User> user() const;
    bool locked() const;
    bool can(std::string_view permission) const;
    // The write path's acting user: the logged-in user, or the system when nobody is.
    Actor actor() const;
    Context context() const;
    // "M. Diallo · Directeur général"; a teacher with a subject shows the subject instead of the role.
    std::string displayName() const;
    // The user has a PIN on this workstation.
    bool pinAvailable() const;
    // Wrong PINs since the session was locked.
    int wrongPins() const;
    // The lock screen offers the PIN: one exists and fewer than five wrong ones were typed.
    bool pinOffered() const;

    // Changes the logged-in user's password and/or PIN; returns the notice to show.
    std::string changeCredentials(const CredentialsChange& change);
    // The credentials dialog opens by itself: the user must change a provisional password and the dialog was
    // not yet closed in this window.
    bool credentialsPromptDue() const;
    void credentialsPromptClosed();

    // The recovery form is offered: a restore was just made into this store on this workstation, which is
    // not a demonstration one, and users exist but no active one has a password.
    bool accessRecoveryAvailable();
    // The active founders, administrators and general directors, in listing order then by name.
    std::vector<User> recoveryAccounts();
    // Sets the chosen account's password, audited; returns the sentence telling how to log in.
    std::string recoverAccess(const AccessRecovery& request);

private:
    struct State {
        std::optional<User> user;
        // Where the session entry lives: the window's storage or the persistent one.
        KeyValues* storage = nullptr;
        bool locked = false;
        int wrongPins = 0;
    };

    void open(const User& user, StayConnected stay);
    void save();
    void clear();
    std::optional<User> loadUser(const std::string& id);
    std::string schoolName();

    Store& m_store;
    KeyValues& m_persistent;
    KeyValues& m_window;
    mutable std::mutex m_mutex;
    State m_state;
};

}
