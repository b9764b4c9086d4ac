/*
 * Exercises Session through a Desk fixture that holds a school store, a file-backed LocalKeyValues
 * that outlives restarts, and a per-window SessionKeyValues. Login is tested for counting failures
 * per normalised identifier, locking after five, and giving outcomes in LoginResult, while
 * refusals of bad input are thrown and read back through refusal(). Other tests cover what
 * restore() brings back for each StayConnected choice and how refresh() follows the live user
 * record. The rest cover the screen lock with its PIN fallback, changing credentials, and the
 * one-time access recovery after a restore, each checked through stored records and audit entries.
 */
#include "core/errors.h"
#include "core/key_values.h"
#include "core/secrets.h"
#include "core/session.h"
#include "core/typed.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;
using Outcome = LoginResult::Outcome;

namespace {

// Default password of every Member, so a test can log in without repeating it.
constexpr const char* kGoodPassword = "Le manguier de la cour";

// Description of one account to seed. The defaults give an active management account with a
// password and no PIN. An empty password or pin means no hash is stored for it.
struct Member {
    std::string id;
    std::string login;
    std::string role = "directeur";
    std::string civility = "M.";
    std::string lastName = "DIALLO";
    std::string password = kGoodPassword;
    std::string pin;
    bool active = true;
    bool mustChangePassword = false;
    std::optional<std::string> subjectLabel;
};

// One workstation: the school's store, the entries kept across restarts, and the current window with its session.
struct Desk {
    TestSchool school;
    // Declared after school because it is built from school.folder; members are initialised in
    // declaration order.
    LocalKeyValues persistent { school.folder.path() / "entrees.json" };
    std::unique_ptr<SessionKeyValues> window = std::make_unique<SessionKeyValues>();
    // The session keeps references to the store and both key-value storages, so it is declared
    // last and destroyed first.
    std::unique_ptr<Session> session = std::make_unique<Session>(*school.store, persistent, *window);

    void add(const Member& m)
    {
        // The first name and phone are fixed for every seeded user. The credentials tests rely on
        // this phone number.
        User user;
        user.id = m.id;
        user.login = m.login;
        user.role = Coded<Role>::fromText(m.role);
        user.civility = m.civility;
        user.firstName = "Alpha";
        user.lastName = m.lastName;
        user.active = m.active;
        user.mustChangePassword = m.mustChangePassword;
        user.subjectLabel = m.subjectLabel;
        user.personalPhone = "+224621234567";
        // An empty password leaves passwordHash and passwordSalt unset. This is how the tests
        // model an account with no local password, which cannot log in but can be recovered.
        if (!m.password.empty()) {
            SecretHash secret = hashSecret(m.password);
            user.passwordHash = secret.hash;
            user.passwordSalt = secret.salt;
        }
        if (!m.pin.empty()) {
            // The PIN gets its own salt, separate from the password's.
            SecretHash secret = hashSecret(m.pin);
            user.pinHash = secret.hash;
            user.pinSalt = secret.salt;
        }
        auto ctx = school.context();
        saveRecord(ctx, user);
    }

    // Merges fields into the stored users record while the session is live, to check what
    // restore() and refresh() do when the record changes.
    void patchUser(const std::string& id, const Json& patch)
    {
        auto ctx = school.context();
        updateRecord(ctx, "users", id, patch);
    }

    // The application closes and starts again: a new window, a new session over the same storages.
    bool restart()
    {
        // The old session is destroyed before its window, because it holds a reference to *window.
        session.reset();
        window = std::make_unique<SessionKeyValues>();
        session = std::make_unique<Session>(*school.store, persistent, *window);
        // True only when the new session found a kept session and accepted it.
        return session->restore();
    }

    // The failure counter stored under the normalised identifier. nullopt means no counter record
    // exists.
    std::optional<LoginAttempt> counter(const std::string& key)
    {
        ReadTx read(*school.store);
        return getRecord<LoginAttempt>(read, key);
    }

    // Every audit entry whose action field equals action.
    std::vector<AuditEntry> audits(const std::string& action)
    {
        ReadTx read(*school.store);
        return findRecords<AuditEntry>(read, "action", action);
    }
};

}

TEST(Login, FourFailuresThenTheRightPasswordClearsTheCounter)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo" });
    // The limit is five failures. After the first, four tries are left, and each further failure
    // takes one away.
    for (int left : { 4, 3, 2, 1 }) {
        auto result = desk.session->login("a.diallo", "mauvais mot de passe", StayConnected::No);
        EXPECT_EQ(result.outcome, Outcome::Invalid);
        EXPECT_EQ(result.attemptsLeft, left);
    }
    EXPECT_EQ(desk.counter("a.diallo").value().failures, 4);
    auto result = desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    ASSERT_EQ(result.outcome, Outcome::Ok);
    EXPECT_EQ(result.user.value().id, "u1");
    // A success erases the counter record rather than setting it to zero.
    EXPECT_FALSE(desk.counter("a.diallo").has_value());
}

TEST(Login, FiveFailuresLockTheIdentifierForTwoMinutesOfTheApplicationClock)
{
    Desk desk;
    desk.school.clock.setDemoDate("2025-11-17");
    desk.add({ .id = "u1", .login = "a.diallo" });
    for (int i = 0; i < 4; ++i)
        desk.session->login("a.diallo", "mauvais mot de passe", StayConnected::No);
    auto locked = desk.session->login("a.diallo", "mauvais mot de passe", StayConnected::No);
    ASSERT_EQ(locked.outcome, Outcome::Locked);
    // The lock ends two minutes after the moment of the fifth failure. The demo date set above
    // does not move it.
    EXPECT_EQ(locked.lockedUntil, "2025-11-17T09:43:00.000Z");
    // Locking resets failures to zero, so after the lock-out a fresh count of five begins.
    EXPECT_EQ(desk.counter("a.diallo").value().failures, 0);
    // 120000 ms remain, which countdownText shows as whole minutes.
    EXPECT_EQ(loginRefusalMessage(locked, desk.school.clock.nowMs()), "Trop de tentatives. Réessayez dans 2 min.");

    // 119000 ms later, 1000 ms remain, shown as 1 s.
    desk.school.realClock.advance(119000);
    auto stillLocked = desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    EXPECT_EQ(stillLocked.outcome, Outcome::Locked) << "even the right password waits";
    EXPECT_EQ(loginRefusalMessage(stillLocked, desk.school.clock.nowMs()), "Trop de tentatives. Réessayez dans 1 s.");
    EXPECT_FALSE(desk.session->user().has_value());

    // Another 1000 ms reaches lockedUntil exactly, and the lock no longer holds at that instant.
    desk.school.realClock.advance(1000);
    auto again = desk.session->login("a.diallo", "mauvais mot de passe", StayConnected::No);
    EXPECT_EQ(again.outcome, Outcome::Invalid);
    EXPECT_EQ(again.attemptsLeft, 4) << "the count starts again after the lock-out";
    EXPECT_EQ(desk.session->login("a.diallo", kGoodPassword, StayConnected::No).outcome, Outcome::Ok);
}

TEST(Login, UnknownIdentifiersAreCountedAndLockedLikeKnownOnes)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo" });
    LoginResult result;
    // Counters are keyed by the identifier text, so an identifier that matches no user still
    // reaches Locked after five tries.
    for (int i = 0; i < 5; ++i)
        result = desk.session->login("personne", "n'importe quoi", StayConnected::No);
    EXPECT_EQ(result.outcome, Outcome::Locked);
    EXPECT_EQ(desk.session->login("a.diallo", "mauvais mot de passe", StayConnected::No).attemptsLeft, 4)
        << "counters are per identifier";
    LoginResult invalid;
    invalid.outcome = Outcome::Invalid;
    // For Invalid the message does not depend on the time, so 0 is passed.
    EXPECT_EQ(loginRefusalMessage(invalid, 0), "Identifiant ou mot de passe incorrect");
}

TEST(Login, IdentifierIsTrimmedAndLowerCased)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo" });
    // Surrounding spaces are trimmed and the text is lowercased before lookup and counting, so
    // both spellings hit one counter.
    EXPECT_EQ(desk.session->login("  A.Diallo ", "faux", StayConnected::No).attemptsLeft, 4);
    EXPECT_EQ(desk.session->login("A.DIALLO", "faux", StayConnected::No).attemptsLeft, 3) << "one counter for both";
    auto result = desk.session->login("  A.Diallo ", kGoodPassword, StayConnected::No);
    ASSERT_EQ(result.outcome, Outcome::Ok);
    EXPECT_EQ(result.user.value().id, "u1");
}

TEST(Login, RefusalsBeforeAnyCheck)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo" });
    desk.add({ .id = "u2", .login = "b.sow", .password = "" });
    // A blank identifier counts as empty once trimmed. Each case is thrown as a refusal before any
    // lookup.
    for (auto [identifier, password] : { std::pair { "", kGoodPassword }, std::pair { "   ", kGoodPassword },
             std::pair { "a.diallo", "" } })
        EXPECT_EQ(refusal([&] { desk.session->login(identifier, password, StayConnected::No); }),
            "Saisissez votre identifiant et votre mot de passe.");
    // Refused input never creates a counter.
    EXPECT_FALSE(desk.counter("a.diallo").has_value());
    // A user with no stored hash gives Invalid, the same outcome as a wrong password.
    EXPECT_EQ(desk.session->login("b.sow", kGoodPassword, StayConnected::No).outcome, Outcome::Invalid)
        << "an account without a local password cannot log in";
}

TEST(Login, InactiveAccountIsRefusedAndTheCounterLeftAlone)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo", .active = false });
    // The wrong password on an inactive account still counts one failure.
    desk.session->login("a.diallo", "faux", StayConnected::No);
    auto result = desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    EXPECT_EQ(result.outcome, Outcome::Inactive);
    EXPECT_EQ(loginRefusalMessage(result, 0),
        "Ce compte est désactivé. Contactez l’administrateur de votre établissement.");
    // The right password gives Inactive and leaves the counter at 1, neither counting it nor
    // clearing it.
    EXPECT_EQ(desk.counter("a.diallo").value().failures, 1);
    EXPECT_FALSE(desk.session->user().has_value());
}

TEST(Login, OpeningRecordsTheLoginAndGivesTheWritePathItsUser)
{
    Desk desk;
    desk.school.clock.setDemoDate("2025-11-17");
    desk.add({ .id = "u1", .login = "a.diallo" });
    // With no user logged in, the write path's actor is "system".
    EXPECT_EQ(desk.session->actor().id, "system");
    ASSERT_EQ(desk.session->login("a.diallo", kGoodPassword, StayConnected::No).outcome, Outcome::Ok);

    Actor actor = desk.session->actor();
    EXPECT_EQ(actor.id, "u1");
    // The actor name is the civility and the last name, changed from all capitals to a leading
    // capital.
    EXPECT_EQ(actor.name, "M. Diallo");
    EXPECT_EQ(actor.role, "directeur");
    // For this role the display name adds the role label.
    EXPECT_EQ(desk.session->displayName(), "M. Diallo · Directeur général");
    // Permissions come from the role. This role manages users but cannot view finance.
    EXPECT_TRUE(desk.session->can("users.manage"));
    EXPECT_FALSE(desk.session->can("finance.view"));
    // lastLoginAt is stamped with the real clock even though a demo date is set.
    EXPECT_EQ(desk.session->user().value().lastLoginAt, "2026-03-09T09:41:00.000Z")
        << "the real clock, not the demo date";

    auto audits = desk.audits("auth.login");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].summary, "Connexion de M. Diallo");
    EXPECT_EQ(audits[0].userId, "u1");

    // A second login without logout replaces the user. For a teacher the display name shows the
    // subject label instead of the role.
    desk.add({ .id = "u2", .login = "m.camara", .role = "enseignant", .civility = "Mme", .lastName = "CAMARA",
        .subjectLabel = "Mathématiques" });
    desk.session->login("m.camara", kGoodPassword, StayConnected::No);
    EXPECT_EQ(desk.session->displayName(), "Mme Camara · Mathématiques");

    desk.session->logout();
    EXPECT_EQ(desk.session->actor().id, "system");
    // After logout no permission is granted.
    EXPECT_FALSE(desk.session->can("students.view"));
    // A logged-out session is not restorable.
    EXPECT_FALSE(desk.restart());
}

TEST(Session, StayConnectedDecidesWhetherARestartKeepsTheSession)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo" });
    desk.add({ .id = "u2", .login = "f.bah", .role = "comptable", .lastName = "BAH" });

    desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    // A second Session over the same window storage stands for a reload of the same window.
    Session sameWindow(*desk.school.store, desk.persistent, *desk.window);
    EXPECT_TRUE(sameWindow.restore()) << "the window keeps its session";
    EXPECT_EQ(sameWindow.user().value().id, "u1");
    // With StayConnected::No the session lives only in the window storage, so a new window finds
    // nothing.
    EXPECT_FALSE(desk.restart()) << "without stay-connected the session ends with the window";

    desk.session->login("a.diallo", kGoodPassword, StayConnected::Yes);
    // With StayConnected::Yes the session is kept in the persistent storage and survives the new
    // window.
    ASSERT_TRUE(desk.restart());
    EXPECT_EQ(desk.session->actor().id, "u1");

    desk.session->login("f.bah", kGoodPassword, StayConnected::No);
    // The new login with No overwrites the persistent entry, so nothing is left to restore.
    EXPECT_FALSE(desk.restart()) << "a new login replaces the kept session";
}

TEST(Session, RestoreRefusesAUserGoneOrDeactivated)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo" });
    desk.session->login("a.diallo", kGoodPassword, StayConnected::Yes);
    desk.patchUser("u1", Json { { "active", false } });
    // restore() rechecks the user record, and an inactive user is refused.
    EXPECT_FALSE(desk.restart());
    desk.patchUser("u1", Json { { "active", true } });
    // The refused session is deleted at once, so reactivating the account does not bring it back.
    EXPECT_FALSE(desk.restart()) << "the refused session was forgotten";

    desk.session->login("a.diallo", kGoodPassword, StayConnected::Yes);
    {
        Tx tx(*desk.school.store);
        // An erased user record is refused in the same way.
        tx.erase("users", "u1");
        tx.commit();
    }
    EXPECT_FALSE(desk.restart());
}

TEST(Session, RefreshFollowsTheLiveUserRecord)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo" });
    desk.session->login("a.diallo", kGoodPassword, StayConnected::Yes);

    desk.patchUser("u1", Json { { "lastName", "BARRY" }, { "role", "comptable" } });
    // refresh() rereads the user record, so the name, role and permissions follow it. The new role
    // grants finance.collect.
    desk.session->refresh();
    EXPECT_EQ(desk.session->actor().name, "M. Barry");
    EXPECT_EQ(desk.session->actor().role, "comptable");
    EXPECT_TRUE(desk.session->can("finance.collect"));

    desk.patchUser("u1", Json { { "active", false } });
    // Refreshing onto an inactive record logs the user out, and the actor returns to "system".
    desk.session->refresh();
    EXPECT_FALSE(desk.session->user().has_value());
    EXPECT_EQ(desk.session->actor().id, "system");
    desk.patchUser("u1", Json { { "active", true } });
    // The kept session is also removed, since the restart finds nothing even after reactivation.
    EXPECT_FALSE(desk.restart()) << "deactivation logged the user out";
}

TEST(Lock, LockedStateAndPinGuessesSurviveARestartWhenStayingConnected)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo", .pin = "4826" });
    desk.session->login("a.diallo", kGoodPassword, StayConnected::Yes);
    // With StayConnected::Yes the lock state and the PIN failure count are stored with the
    // session.
    desk.session->lock();
    EXPECT_FALSE(desk.session->unlock("1111", UnlockWith::Pin));
    EXPECT_FALSE(desk.session->unlock("2222", UnlockWith::Pin));

    ASSERT_TRUE(desk.restart());
    EXPECT_TRUE(desk.session->locked()) << "restarting does not unlock";
    EXPECT_EQ(desk.session->wrongPins(), 2) << "nor give the PIN guesses back";
    // Three more wrong PINs bring the total to five.
    for (const char* pin : { "3333", "5555", "6666" })
        EXPECT_FALSE(desk.session->unlock(pin, UnlockWith::Pin));
    // Once five wrong PINs are reached, the PIN is no longer offered, and this also survives a
    // restart.
    EXPECT_FALSE(desk.session->pinOffered());
    ASSERT_TRUE(desk.restart());
    EXPECT_FALSE(desk.session->pinOffered());
    // Even the right PIN is refused until the password unlocks.
    EXPECT_FALSE(desk.session->unlock("4826", UnlockWith::Pin));
    EXPECT_TRUE(desk.session->unlock(kGoodPassword, UnlockWith::Password));
    ASSERT_TRUE(desk.restart());
    // Unlocking with the password is stored too, so the next restart comes back unlocked.
    EXPECT_FALSE(desk.session->locked());
}

TEST(Lock, WindowSessionStaysLockedInItsWindow)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo", .pin = "4826" });
    desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    desk.session->lock();
    // One wrong PIN, so the reloaded session must report wrongPins() == 1.
    desk.session->unlock("0000", UnlockWith::Pin);
    Session reloaded(*desk.school.store, desk.persistent, *desk.window);
    ASSERT_TRUE(reloaded.restore());
    EXPECT_TRUE(reloaded.locked());
    EXPECT_EQ(reloaded.wrongPins(), 1);
    // With StayConnected::No, the lock state lives only in the window storage.
    EXPECT_EQ(desk.persistent.get("mo.session"), std::nullopt) << "nothing of it outlives the window";
}

TEST(Lock, FiveWrongPinsFallBackToThePassword)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo", .pin = "4826" });
    desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    // pinAvailable() only says that the user has a PIN hash. pinOffered() also takes the wrong-PIN
    // count into account.
    EXPECT_TRUE(desk.session->pinAvailable());
    desk.session->lock();
    EXPECT_TRUE(desk.session->pinOffered());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(desk.session->unlock("0000", UnlockWith::Pin));
    EXPECT_TRUE(desk.session->pinOffered());
    // The fifth wrong PIN withdraws the offer.
    EXPECT_FALSE(desk.session->unlock("0000", UnlockWith::Pin));
    EXPECT_FALSE(desk.session->pinOffered());
    EXPECT_FALSE(desk.session->unlock("4826", UnlockWith::Pin)) << "the right PIN no longer opens";
    EXPECT_TRUE(desk.session->locked());
    // A wrong password keeps the session locked.
    EXPECT_FALSE(desk.session->unlock("mauvais mot de passe", UnlockWith::Password));
    EXPECT_TRUE(desk.session->unlock(kGoodPassword, UnlockWith::Password));
    EXPECT_FALSE(desk.session->locked());

    desk.session->lock();
    // Each new lock resets the wrong-PIN count, so the PIN works again.
    EXPECT_TRUE(desk.session->pinOffered()) << "a new lock offers the PIN again";
    EXPECT_TRUE(desk.session->unlock("4826", UnlockWith::Pin));
}

TEST(Lock, WithoutAPinOnlyThePasswordOpens)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo" });
    desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    desk.session->lock();
    EXPECT_FALSE(desk.session->pinAvailable());
    // Without a PIN hash, a PIN unlock fails whatever is typed, including empty text.
    EXPECT_FALSE(desk.session->unlock("", UnlockWith::Pin));
    EXPECT_TRUE(desk.session->unlock(kGoodPassword, UnlockWith::Password));
}

TEST(Countdown, Texts)
{
    struct Case {
        std::int64_t ms;
        std::string text;
    };
    // Whole minutes drop the seconds, and seconds after minutes take two digits. Remaining
    // milliseconds round up to a whole second: 44001 gives 45 s, and 59001 gives 60 s, shown as 1
    // min. Zero gives "0 s".
    const std::vector<Case> cases { { 125000, "2 min 05 s" }, { 120000, "2 min" }, { 45000, "45 s" },
        { 44001, "45 s" }, { 59001, "1 min" }, { 61000, "1 min 01 s" }, { 0, "0 s" } };
    for (const auto& c : cases)
        EXPECT_EQ(countdownText(c.ms), c.text) << c.ms;
}

TEST(Credentials, ChecksInTheirOrder)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo" });
    // With no user logged in, changeCredentials is refused for lack of rights before any other
    // check.
    EXPECT_EQ(refusal([&] { desk.session->changeCredentials({ kGoodPassword, "", "", "1234" }); }),
        "Vous n'avez pas les droits pour cette action.");
    desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    struct Case {
        CredentialsChange change;
        std::string message;
    };
    // Each case breaks only its own rule, and the cases follow the order of the checks. The
    // current password must be given first. Then come the minimum length of 10 characters and the
    // phone check. The phone check still matches the stored number's local digits written with
    // spaces and without the country prefix. Then come the confirmation and a PIN of exactly four
    // digits, then having something to change. A wrong current password is found only after all
    // format checks.
    const std::vector<Case> cases {
        { { "", "Les pluies de juillet", "Les pluies de juillet", "" }, "Saisissez votre mot de passe actuel." },
        { { kGoodPassword, "court", "court", "" },
            "Mot de passe trop court : 10 caractères au moins (une petite phrase convient)." },
        { { kGoodPassword, "mon 621 23 45 67 à moi", "mon 621 23 45 67 à moi", "" },
            "Le mot de passe ne doit pas contenir votre numéro de téléphone." },
        { { kGoodPassword, "Les pluies de juillet", "Les pluies de juin", "" },
            "La confirmation ne correspond pas au nouveau mot de passe." },
        { { kGoodPassword, "", "", "12a4" }, "Le code PIN doit comporter 4 chiffres." },
        { { kGoodPassword, "", "", "12345" }, "Le code PIN doit comporter 4 chiffres." },
        { { kGoodPassword, "", "", "" }, "Saisissez un nouveau mot de passe ou un code PIN." },
        { { "pas le bon mot de passe", "Les pluies de juillet", "Les pluies de juillet", "" },
            "Mot de passe actuel incorrect." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { desk.session->changeCredentials(c.change); }), c.message) << c.message;
    // No refused change writes an audit entry.
    EXPECT_TRUE(desk.audits("user.credentials").empty());
}

TEST(Credentials, ChangingPasswordAndPinIsAuditedAndNeverStoredInClear)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo", .mustChangePassword = true });
    desk.session->login("a.diallo", kGoodPassword, StayConnected::Yes);
    // A forced change flag on the account makes the prompt due at login.
    EXPECT_TRUE(desk.session->credentialsPromptDue());
    CredentialsChange change { kGoodPassword, "Les pluies de juillet", "Les pluies de juillet", "7391" };
    EXPECT_EQ(desk.session->changeCredentials(change), "Identifiants mis à jour.");
    // Setting a new password clears mustChangePassword.
    EXPECT_FALSE(desk.session->credentialsPromptDue()) << "the provisional password is gone";
    EXPECT_TRUE(desk.session->pinAvailable());

    auto audits = desk.audits("user.credentials");
    ASSERT_EQ(audits.size(), 1u);
    // One change of both secrets writes a single audit entry whose parts are joined with " · ".
    EXPECT_EQ(audits[0].summary, "Mot de passe modifié · Code PIN modifié");
    EXPECT_EQ(audits[0].userId, "u1");

    // Only a PIN, with the new password now the current one, so the summary names only the PIN.
    desk.session->changeCredentials({ "Les pluies de juillet", "", "", "5180" });
    EXPECT_EQ(desk.audits("user.credentials").back().summary, "Code PIN modifié");

    ReadTx read(*desk.school.store);
    std::string stored = read.get("users", "u1").value().dump();
    for (const char* secret : { "Les pluies de juillet", "7391", "5180" })
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    // The session was kept persistently, so this entry exists and must not hold the password
    // either.
    std::string entries = desk.persistent.get("mo.session").value_or("");
    EXPECT_EQ(entries.find("juillet"), std::string::npos);

    desk.session->logout();
    // The old password stops working as soon as the change is made.
    EXPECT_EQ(desk.session->login("a.diallo", kGoodPassword, StayConnected::No).outcome, Outcome::Invalid);
    EXPECT_EQ(desk.session->login("a.diallo", "Les pluies de juillet", StayConnected::No).outcome, Outcome::Ok);
    desk.session->lock();
    EXPECT_TRUE(desk.session->unlock("5180", UnlockWith::Pin));
}

TEST(Credentials, ForcedChangePromptReopensAtEachLogin)
{
    Desk desk;
    desk.add({ .id = "u1", .login = "a.diallo", .mustChangePassword = true });
    desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    EXPECT_TRUE(desk.session->credentialsPromptDue());
    // Closing the prompt hides it for this login only. The account flag is still set.
    desk.session->credentialsPromptClosed();
    EXPECT_FALSE(desk.session->credentialsPromptDue());
    desk.session->logout();
    desk.session->login("a.diallo", kGoodPassword, StayConnected::No);
    // So the next login shows the prompt again.
    EXPECT_TRUE(desk.session->credentialsPromptDue());
}

TEST(Recovery, OfferedOnlyOnceRightAfterARestoreOnThisWorkstation)
{
    Desk desk;
    // None of these accounts has a password, which is the state a restored backup can leave.
    desk.add({ .id = "u-dir", .login = "a.diallo", .password = "" });
    desk.add({ .id = "u-ens", .login = "m.camara", .role = "enseignant", .lastName = "CAMARA", .password = "" });
    desk.add({ .id = "u-old", .login = "k.keita", .role = "admin", .lastName = "KEITA", .password = "",
        .active = false });
    const AccessRecovery request { "u-dir", "Les pluies de juillet", "Les pluies de juillet" };
    const std::string unavailable = "La définition d’un mot de passe sans connexion n’est possible que juste après la "
                                    "restauration d’une sauvegarde sur ce poste.";

    // Recovery stays closed until allowAccessRecovery grants it for this workstation.
    EXPECT_FALSE(desk.session->accessRecoveryAvailable());
    EXPECT_EQ(refusal([&] { desk.session->recoverAccess(request); }), unavailable);

    allowAccessRecovery(desk.persistent, *desk.school.store);
    ASSERT_TRUE(desk.session->accessRecoveryAvailable());
    auto accounts = desk.session->recoveryAccounts();
    // Only active management accounts are listed, so the teacher and the inactive admin are left
    // out.
    ASSERT_EQ(accounts.size(), 1u) << "active management accounts only";
    EXPECT_EQ(accounts[0].id, "u-dir");

    struct Case {
        AccessRecovery request;
        std::string message;
    };
    // An empty, non-management or inactive account is refused with one message. A ten-letter
    // password that is too common is refused even though it meets the length. A mismatched
    // confirmation is refused last.
    const std::vector<Case> cases {
        { { "", "Les pluies de juillet", "Les pluies de juillet" }, "Choisissez un compte de direction." },
        { { "u-ens", "Les pluies de juillet", "Les pluies de juillet" }, "Choisissez un compte de direction." },
        { { "u-old", "Les pluies de juillet", "Les pluies de juillet" }, "Choisissez un compte de direction." },
        { { "u-dir", "azertyuiop", "azertyuiop" },
            "Mot de passe trop courant : choisissez-en un moins facile à deviner." },
        { { "u-dir", "Les pluies de juillet", "Les pluies de juin" }, "La confirmation ne correspond pas." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { desk.session->recoverAccess(c.request); }), c.message) << c.message;

    EXPECT_EQ(desk.session->recoverAccess(request),
        "Connectez-vous avec l’identifiant a.diallo et ce mot de passe.");
    auto credentials = desk.audits("user.credentials");
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(credentials[0].summary,
        "Mot de passe local défini après restauration d’une sauvegarde (aucun compte n’avait de mot de passe sur ce "
        "poste)");
    auto recover = desk.audits("auth.recover");
    ASSERT_EQ(recover.size(), 1u);
    // Two audit entries are written: the credential change and the recovery itself.
    EXPECT_EQ(recover[0].summary, "Accès rétabli après restauration pour a.diallo");

    // The permission is used up by one success.
    EXPECT_FALSE(desk.session->accessRecoveryAvailable());
    // Clearing the hashes again puts the account back in the no-password state. The refusal below
    // therefore comes from the used-up permission alone.
    desk.patchUser("u-dir", Json { { "passwordHash", nullptr }, { "passwordSalt", nullptr } });
    EXPECT_EQ(refusal([&] { desk.session->recoverAccess(request); }), unavailable) << "the permission was used up";

    allowAccessRecovery(desk.persistent, *desk.school.store);
    // A new grant, then any successful login on this workstation ends the recovery window.
    desk.add({ .id = "u-sec", .login = "f.bah", .role = "secretaire", .lastName = "BAH" });
    ASSERT_EQ(desk.session->login("f.bah", kGoodPassword, StayConnected::No).outcome, Outcome::Ok);
    desk.session->logout();
    // Deactivating that account leaves no active account with a password. The closed window can
    // then only come from the login.
    desk.patchUser("u-sec", Json { { "active", false } });
    EXPECT_FALSE(desk.session->accessRecoveryAvailable()) << "a login ends the recovery window";
}

TEST(Recovery, ThePasswordSetLetsTheDirectorIn)
{
    Desk desk;
    desk.add({ .id = "u-dir", .login = "a.diallo", .password = "" });
    allowAccessRecovery(desk.persistent, *desk.school.store);
    desk.session->recoverAccess({ "u-dir", "Les pluies de juillet", "Les pluies de juillet" });
    auto result = desk.session->login("a.diallo", "Les pluies de juillet", StayConnected::No);
    ASSERT_EQ(result.outcome, Outcome::Ok);
    // The password set by recovery opens the account without forcing a change.
    EXPECT_FALSE(result.user.value().mustChangePassword);
}
