/*
 * Tests the staff functions: form checks, creating and updating members, role rules, class
 * assignments, passwords, PINs and restores from history. Each test builds a fresh StaffSchool.
 * Its constructor writes users, years, classes, subjects and class-subject links straight through
 * saveRecord as the founder, and its helpers read results back in their own ReadTx. Refused calls
 * are checked by comparing the message that refusal returns for them. ScriptedRandom feeds fixed
 * four-byte draws to provisionalPassword, so its candidate loop can be traced and counted.
 */
#include "core/history.h"
#include "core/secrets.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/setup.h"
#include "staff/assignments.h"
#include "staff/credentials.h"
#include "staff/staff.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <regex>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

namespace {

// Passes every password rule the tests exercise: it has more than 10 characters and holds neither
// the school's name nor a phone number. Tests use it as the provisional password that is expected
// to be accepted.
constexpr const char* kGoodPassword = "Une petite phrase 2026";

// A founder, a general director, an administrator and two teachers; the current year 2026–2027 with a
// collège, a lycée and a primary class, and last year with the same teacher in the same places.
struct StaffSchool {
    // Declared before the two contexts because members initialise in declaration order, and both
    // contexts are made from this school.
    TestSchool school;
    Context founder = school.context("u-fond", "M. Camara", "fondateur");
    Context director = school.context("u-dir", "M. Diallo", "directeur");

    StaffSchool()
    {
        // The stored school name is what the password check compares against, so "Les étoiles
        // brillent" is refused later because this name contains "Les Étoiles".
        write("settings", { { "id", "identity" }, { "value", { { "name", "Groupe Scolaire Les Étoiles" } } } });
        // addUser derives the logins "a.camara", "m.diallo", "a.bah", "i.sylla", "o.keita" and
        // "h.soumah"; the taken-login case and the LoginAttempt key rely on "i.sylla".
        addUser("u-fond", "M.", "Alpha", "CAMARA", "fondateur");
        addUser("u-dir", "M.", "Mamadou", "DIALLO", "directeur");
        addUser("u-adm", "Mme", "Awa", "BAH", "admin");
        addUser("u-sylla", "M.", "Ibrahima", "SYLLA", "enseignant");
        addUser("u-keita", "M.", "Ousmane", "KEITA", "enseignant");
        addUser("u-sec", "Mme", "Hawa", "SOUMAH", "secretaire");

        // Only y1 is marked current, so assignmentYear returns y1 even when asked for y0.
        write("years", { { "id", "y1" }, { "label", "2026–2027" }, { "current", true } });
        write("years", { { "id", "y0" }, { "label", "2025–2026" }, { "current", false } });
        // c-cp1 and last year's c0-cp1 both have SYLLA as main teacher, so tests can show that
        // changes touch only the current year.
        addClass("c-7a", "y1", "7e A", "college", 0);
        addClass("c-tle", "y1", "Tle SE", "lycee", 1);
        addClass("c-cp1", "y1", "CP1 A", "primaire", 2, "u-sylla");
        addClass("c0-7a", "y0", "7e A", "college", 0);
        addClass("c0-cp1", "y0", "CP1 A", "primaire", 1, "u-sylla");
        addSubject("s-maths", "Mathématiques", "Maths", 0);
        addSubject("s-pc", "Physique-Chimie", "PC", 1);
        addSubject("s-fr", "Français", "Fr", 2);
        // cs-7a-pc and cs-cp1-fr are left without a teacher, and cs0-7a-maths repeats SYLLA's
        // current maths link for last year.
        teach("cs-7a-maths", "c-7a", "s-maths", "u-sylla");
        teach("cs-7a-pc", "c-7a", "s-pc");
        teach("cs-tle-maths", "c-tle", "s-maths", "u-keita");
        teach("cs-tle-pc", "c-tle", "s-pc", "u-keita");
        teach("cs-cp1-fr", "c-cp1", "s-fr");
        teach("cs0-7a-maths", "c0-7a", "s-maths", "u-sylla");
    }

    // Every fixture write goes through saveRecord as the founder, not through the staff functions
    // under test, so none of their rules apply to it.
    void write(const std::string& table, const Json& doc) { saveRecord(founder, table, doc); }

    void addUser(const std::string& id, const std::string& civility, const std::string& firstName,
        const std::string& lastName, const std::string& role)
    {
        // The login is the first byte of the first name, a dot and the last name, lowercased; for
        // example "Ibrahima" and "SYLLA" give "i.sylla".
        std::string login = text::lower(firstName.substr(0, 1) + "." + lastName);
        write("users",
            { { "id", id }, { "login", login }, { "civility", civility }, { "firstName", firstName },
                { "lastName", lastName }, { "role", role }, { "active", true }, { "mustChangePassword", false } });
    }

    void addClass(const std::string& id, const std::string& yearId, const std::string& name, const std::string& cycle,
        std::int64_t order, const std::string& mainTeacher = {})
    {
        // The level is the name up to its first space: "7e A" gives "7e", "Tle SE" gives "Tle" and
        // "CP1 A" gives "CP1". A name without a space would be kept whole, because find returns
        // npos.
        Json doc { { "id", id }, { "yearId", yearId }, { "name", name }, { "level", name.substr(0, name.find(' ')) },
            { "cycle", cycle }, { "order", order } };
        // Without this key the class is stored with no main teacher, which the assignment editor
        // shows as an unheld class.
        if (!mainTeacher.empty())
            doc["mainTeacherId"] = mainTeacher;
        write("classes", doc);
    }

    void addSubject(const std::string& id, const std::string& name, const std::string& shortName, std::int64_t order)
    {
        write("subjects", { { "id", id }, { "name", name }, { "shortName", shortName }, { "order", order } });
    }

    void teach(const std::string& id, const std::string& classId, const std::string& subjectId,
        const std::string& teacherId = {})
    {
        // Every link gets coefficient 2; the tests read only who holds the link.
        Json doc { { "id", id }, { "classId", classId }, { "subjectId", subjectId }, { "coefficient", 2 } };
        if (!teacherId.empty())
            doc["teacherId"] = teacherId;
        write("classSubjects", doc);
    }

    User user(const std::string& id)
    {
        // Each read opens its own transaction, so it sees everything committed before the call,
        // including writes made by the function under test.
        ReadTx read(*school.store);
        return requireRecord<User>(read, id, "absent");
    }

    std::optional<std::string> teacherOf(const std::string& classSubjectId)
    {
        ReadTx read(*school.store);
        return requireRecord<ClassSubject>(read, classSubjectId, "absent").teacherId;
    }

    std::optional<std::string> mainTeacherOf(const std::string& classId)
    {
        ReadTx read(*school.store);
        return requireRecord<SchoolClass>(read, classId, "absent").mainTeacherId;
    }

    std::vector<std::string> summaries(const std::string& action)
    {
        ReadTx read(*school.store);
        std::vector<std::string> out;
        for (const auto& entry : findRecords<AuditEntry>(read, "action", action))
            out.push_back(entry.summary);
        // Sorted so that the comparisons do not depend on the order in which findRecords returns
        // audit entries.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<FieldProblem> problems(const Context& ctx, const StaffInput& input, const std::string& storedId = {})
    {
        ReadTx read(*school.store);
        std::optional<User> stored;
        // An empty storedId means a new member and passes no stored record; otherwise the existing
        // member is loaded for the checks.
        if (!storedId.empty())
            stored = requireRecord<User>(read, storedId, "absent");
        return staffProblems(read, ctx.actor, stored, input);
    }

    void deactivate(const std::string& id)
    {
        // Round-trips the stored user through Json and saves it as the founder. This bypasses
        // setStaffActive, which refuses to deactivate one's own account, so tests can reach states
        // its rules would block.
        Json doc = Json(user(id));
        doc["active"] = false;
        write("users", doc);
    }
};

// A new member as a valid form would send it.
StaffInput newMember()
{
    // The role is below the director's, so every check passes when the director creates this
    // member; the tests change one field at a time from here.
    StaffInput input;
    input.civility = "Mme";
    input.firstName = "Éla";
    input.lastName = "Zé";
    input.login = "e.ze";
    input.role = "secretaire";
    input.password = kGoodPassword;
    return input;
}

std::string describe(const std::vector<FieldProblem>& problems)
{
    // One "field: message" line per problem, in the order given, and an empty string when there is
    // none. A single comparison therefore checks both the content and the order of the problems.
    std::string out;
    for (const auto& problem : problems)
        out += problem.field + ": " + problem.message + "\n";
    return out;
}

// Randomness that serves the values it is given, in turn, and counts them.
class ScriptedRandom final : public Random {
public:
    // Serves the queued values first, then returns then (0 by default) for every later draw.
    explicit ScriptedRandom(std::deque<std::uint32_t> values, std::uint32_t then = 0)
        : m_values(std::move(values))
        , m_then(then)
    {
    }
    void fill(std::uint8_t* out, std::size_t size) override
    {
        // Each draw must ask for exactly one 32-bit value. ASSERT_EQ in a void function stops this
        // fill at the first wrong size.
        ASSERT_EQ(size, 4u);
        std::uint32_t value = m_values.empty() ? m_then : m_values.front();
        if (!m_values.empty())
            m_values.pop_front();
        // Counts every call, including those served from m_then after the queue runs out.
        ++draws;
        // Writes the value most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
    int draws = 0;

private:
    std::deque<std::uint32_t> m_values;
    std::uint32_t m_then;
};

}

TEST(StaffNames, SuggestedLoginAndNames)
{
    // Accents are removed and only letters kept.
    EXPECT_EQ(suggestLogin("Éla", "Zé"), "e.ze");
    // The formal name keeps the last name as stored ("ZÉ"); the short name is the civility plus
    // the last name with only its first letter capitalised ("Zé").
    User user;
    user.civility = "Mme";
    user.firstName = "Éla";
    user.lastName = "ZÉ";
    EXPECT_EQ(staffFormalName(user), "Mme Éla ZÉ");
    EXPECT_EQ(staffShortName(user), "Mme Zé");
}

TEST(StaffForm, EveryProblemAtOnceInTheOrderOfTheForm)
{
    StaffSchool s;
    StaffInput input;
    // Only these three fields are set, and the expected text lists every problem at once in the
    // form's order, from the first name to the PIN, rather than stopping at the first.
    input.civility = "Mme";
    input.pin = "12";
    input.email = "awa@ecole";
    EXPECT_EQ(describe(s.problems(s.director, input)),
        "firstName: Prénom obligatoire.\n"
        "lastName: Nom obligatoire.\n"
        "login: Minuscules, chiffres, point ou tiret ; 3 caractères minimum (ex : m.diallo).\n"
        "email: Adresse électronique invalide.\n"
        "password: Mot de passe trop court : 10 caractères au moins (une petite phrase convient).\n"
        "pin: 4 chiffres.\n");
}

TEST(StaffForm, EachCheckOnItsField)
{
    StaffSchool s;
    // The unchanged newMember must produce no problem, so each case below can only show its own
    // field's message.
    EXPECT_EQ(describe(s.problems(s.director, newMember())), "");

    struct Case {
        const char* what;
        std::function<void(StaffInput&)> change;
        const char* expected;
    };
    // Each case applies one change to a fresh valid member and expects that field's message alone,
    // or nothing. The 33-character login shows that there is also an upper length limit.
    const Case cases[] = {
        { "blank first name", [](StaffInput& i) { i.firstName = "   "; }, "firstName: Prénom obligatoire.\n" },
        { "login too short", [](StaffInput& i) { i.login = "ez"; },
            "login: Minuscules, chiffres, point ou tiret ; 3 caractères minimum (ex : m.diallo).\n" },
        { "login with a space", [](StaffInput& i) { i.login = "e ze"; },
            "login: Minuscules, chiffres, point ou tiret ; 3 caractères minimum (ex : m.diallo).\n" },
        { "login of 33 characters", [](StaffInput& i) { i.login = std::string(33, 'a'); },
            "login: Minuscules, chiffres, point ou tiret ; 3 caractères minimum (ex : m.diallo).\n" },
        { "login taken, typed in capitals", [](StaffInput& i) { i.login = " I.SYLLA "; },
            "login: Cet identifiant est déjà utilisé.\n" },
        { "unknown role", [](StaffInput& i) { i.role = "intendant"; }, "role: Choisissez un rôle.\n" },
        { "role above the director's", [](StaffInput& i) { i.role = "admin"; },
            "role: Vous ne pouvez attribuer qu’un rôle inférieur au vôtre.\n" },
        { "another director", [](StaffInput& i) { i.role = "directeur"; },
            "role: Vous ne pouvez attribuer qu’un rôle inférieur au vôtre.\n" },
        { "school line", [](StaffInput& i) { i.schoolPhone = "12345"; },
            "schoolPhone: Numéro guinéen invalide (9 chiffres).\n" },
        { "personal phone", [](StaffInput& i) { i.personalPhone = "722 45 18 90"; },
            "personalPhone: Numéro guinéen invalide (9 chiffres).\n" },
        { "e-mail", [](StaffInput& i) { i.email = "awa ecole@gn.org"; }, "email: Adresse électronique invalide.\n" },
        { "alerts without a channel",
            [](StaffInput& i) {
                // Asking for alerts while leaving no channel ticked is refused for a secretary.
                i.receivesAlerts = true;
                i.channels.clear();
            },
            "alertChannels: Choisissez au moins un canal.\n" },
        { "a teacher has no alert box",
            [](StaffInput& i) {
                // The same empty choice is accepted for a teacher, whose form has no alert box to
                // check.
                i.role = "enseignant";
                i.receivesAlerts = true;
                i.channels.clear();
            },
            "" },
        { "password with the personal phone",
            [](StaffInput& i) {
                // The phone is written with spaces but appears in the password as plain digits,
                // and it is still found.
                i.personalPhone = "622 45 18 90";
                i.password = "moi-622451890-ok";
            },
            "password: Le mot de passe ne doit pas contenir votre numéro de téléphone.\n" },
        { "password with the school's name", [](StaffInput& i) { i.password = "Les étoiles brillent"; },
            "password: Le mot de passe ne doit pas contenir le nom de l’école.\n" },
        { "PIN with a letter", [](StaffInput& i) { i.pin = "12a4"; }, "pin: 4 chiffres.\n" },
    };
    // A fresh newMember per case keeps the changes from piling up; c.what names the failing case
    // in the report.
    for (const auto& c : cases) {
        auto input = newMember();
        c.change(input);
        EXPECT_EQ(describe(s.problems(s.director, input)), c.expected) << c.what;
    }
}

TEST(StaffSave, NewMemberIsStoredNormalisedWithAProvisionalPassword)
{
    StaffSchool s;
    auto input = newMember();
    input.firstName = "  Éla ";
    input.lastName = " Zé ";
    // The padding and capitals are normalised away: " E.ZE" is stored as "e.ze", and the names are
    // trimmed.
    input.login = " E.ZE";
    input.subjectLabel = "Mathématiques";
    // The 00224 prefix becomes +224 and the spaces are dropped, giving "+224622451890".
    input.schoolPhone = "00224 622 45 18 90";
    // An empty phone is stored as absent, not as an empty string.
    input.personalPhone = "";
    input.email = " ela.ze@ecole.gn ";
    input.receivesAlerts = true;
    input.channels = { "sms", "email" };
    input.pin = "2468";
    auto saved = createStaff(s.director, input, "y1");
    EXPECT_EQ(saved.notice, "Compte créé. Identifiant : e.ze");

    User user = s.user(saved.id);
    EXPECT_TRUE(user.active);
    EXPECT_TRUE(user.mustChangePassword);
    EXPECT_EQ(user.firstName, "Éla");
    // The last name is stored upper-cased: " Zé " becomes "ZÉ".
    EXPECT_EQ(user.lastName, "ZÉ");
    EXPECT_EQ(user.login, "e.ze");
    EXPECT_EQ(user.role.text(), "secretaire");
    // The label is dropped because the role is secretaire.
    EXPECT_EQ(user.subjectLabel, std::nullopt) << "the subject label is a teacher's";
    EXPECT_EQ(user.schoolPhone, "+224622451890");
    EXPECT_EQ(user.personalPhone, std::nullopt);
    EXPECT_EQ(user.email, "ela.ze@ecole.gn");
    EXPECT_EQ(user.receivesAlerts, true);
    EXPECT_EQ(user.alertChannels, (std::vector<std::string> { "sms", "email" }));
    // Checked first so the dereferences below cannot touch an empty optional.
    ASSERT_TRUE(user.passwordHash && user.passwordSalt && user.pinHash && user.pinSalt);
    EXPECT_TRUE(verifySecret(kGoodPassword, *user.passwordHash, *user.passwordSalt));
    EXPECT_TRUE(verifySecret("2468", *user.pinHash, *user.pinSalt));
    // The audit summary shows the role's display name, "Secrétaire", and not its stored key.
    EXPECT_EQ(s.summaries("user.create"), (std::vector<std::string> { "Compte créé : Mme Éla ZÉ (Secrétaire)" }));
}

TEST(StaffSave, AllThreeChannelsStoreNoneAndATeacherReceivesNoAlerts)
{
    StaffSchool s;
    auto input = newMember();
    input.receivesAlerts = true;
    // With the channels as newMember leaves them (all three, as the test's name says),
    // alertChannels is stored as absent while receivesAlerts stays true.
    auto id = createStaff(s.director, input, "y1").id;
    EXPECT_EQ(s.user(id).alertChannels, std::nullopt);
    EXPECT_EQ(s.user(id).receivesAlerts, true);

    input = staffInputOf(s.user(id));
    // Turning the member into a teacher clears receivesAlerts as well as the channels.
    input.role = "enseignant";
    EXPECT_EQ(updateStaff(s.director, id, input, "y1").notice, "Compte modifié.");
    EXPECT_EQ(s.user(id).receivesAlerts, std::nullopt);
    EXPECT_EQ(s.user(id).alertChannels, std::nullopt);
}

TEST(StaffSave, AnUpdateKeepsTheLoginFieldsAndAuditsNoSecret)
{
    StaffSchool s;
    auto id = createStaff(s.director, newMember(), "y1").id;
    User before = s.user(id);
    auto input = staffInputOf(before);
    input.email = "ela@ecole.gn";
    // The password typed on an existing member is not applied: the hash and the
    // provisional-password flag stay as they were.
    input.password = "ignored on an existing member";
    updateStaff(s.director, id, input, "y1");
    User after = s.user(id);
    EXPECT_EQ(after.passwordHash, before.passwordHash);
    EXPECT_EQ(after.mustChangePassword, true);
    EXPECT_EQ(after.email, "ela@ecole.gn");

    ReadTx read(*s.school.store);
    auto entries = findRecords<AuditEntry>(read, "action", "user.update");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].summary, "Compte modifié : Mme Éla ZÉ (Secrétaire)");
    // The audit's before and after texts contain no password hash or salt, but they do carry the
    // changed e-mail.
    EXPECT_EQ(entries[0].before->find("passwordHash"), std::string::npos);
    EXPECT_EQ(entries[0].after->find("passwordSalt"), std::string::npos);
    EXPECT_NE(entries[0].after->find("ela@ecole.gn"), std::string::npos);
}

TEST(StaffRoles, ADirectorNeitherGivesNorEditsTheAdministrator)
{
    StaffSchool s;
    auto admin = newMember();
    admin.role = "admin";
    // A director can give only roles strictly below his own, so admin is refused.
    EXPECT_EQ(refusal([&] { createStaff(s.director, admin, "y1"); }),
        "Vous ne pouvez attribuer qu’un rôle inférieur au vôtre.");

    auto adminForm = staffInputOf(s.user("u-adm"));
    adminForm.email = "awa@ecole.gn";
    EXPECT_EQ(refusal([&] { updateStaff(s.director, "u-adm", adminForm, "y1"); }),
        "Seul un rôle supérieur peut modifier cette fiche.");
    EXPECT_EQ(refusal([&] { setStaffActive(s.director, "u-adm", false); }),
        "Seul un rôle supérieur peut modifier cette fiche.");
    EXPECT_EQ(refusal([&] { setStaffActive(s.director, "u-adm", true); }),
        "Seul un rôle supérieur peut modifier cette fiche.");
    EXPECT_EQ(refusal([&] { resetStaffPassword(s.director, "u-adm", kGoodPassword); }),
        "Seul un rôle supérieur peut modifier cette fiche.");
    EXPECT_EQ(refusal([&] { setStaffPin(s.director, "u-adm", "1234"); }),
        "Seul un rôle supérieur peut modifier cette fiche.");
    // The refused update left the administrator's e-mail unset, so nothing was written.
    EXPECT_EQ(s.user("u-adm").email, std::nullopt);

    // The list offers nothing on the administrator's line, and the own line without its deactivation.
    ReadTx read(*s.school.store);
    auto rows = staffList(read, s.director.actor, 0);
    // Dereferences find_if's result, so the id must be in the list.
    auto row = [&](const std::string& id) {
        return *std::find_if(rows.begin(), rows.end(), [&](const StaffRow& r) { return r.user.id == id; });
    };
    EXPECT_FALSE(row("u-adm").actions);
    EXPECT_TRUE(row("u-dir").actions);
    // The director's own line keeps its actions but carries the reason it cannot be deactivated.
    EXPECT_EQ(row("u-dir").deactivationBlocked, "Vous ne pouvez pas désactiver votre propre compte.");
    EXPECT_TRUE(row("u-sec").actions);
    EXPECT_EQ(row("u-sec").deactivationBlocked, "");
    // These are the roles below the director's, in this order; admin, fondateur and directeur are
    // not offered.
    EXPECT_EQ(offeredRoles(s.director.actor, std::nullopt),
        (std::vector<std::string> { "proviseur", "directeur_etudes", "censeur", "surveillant", "comptable",
            "secretaire", "enseignant" }));
}

TEST(StaffRoles, OwnRoleIsLockedAndOthersNeedTheRight)
{
    StaffSchool s;
    auto own = staffInputOf(s.user("u-dir"));
    own.role = "proviseur";
    // Changing one's own role is refused even when the new role is lower.
    EXPECT_EQ(refusal([&] { updateStaff(s.director, "u-dir", own, "y1"); }),
        "Vous ne pouvez pas modifier votre propre rôle.");
    // Putting back the same role lets the rest of the form through.
    own.role = "directeur";
    own.email = "diallo@ecole.gn";
    EXPECT_EQ(updateStaff(s.director, "u-dir", own, "y1").notice, "Compte modifié.");

    // A proviseur context for a user never written to users; the refusal comes from the rights
    // check.
    Context proviseur = s.school.context("u-prov", "M. Touré", "proviseur");
    EXPECT_EQ(refusal([&] { createStaff(proviseur, newMember(), "y1"); }),
        "Vous n'avez pas les droits pour cette action.");

    // The founder manages everybody, another founder included, but not his own status.
    EXPECT_EQ(setStaffActive(s.founder, "u-adm", false), "Compte désactivé.");
    EXPECT_EQ(refusal([&] { setStaffActive(s.founder, "u-fond", false); }),
        "Vous ne pouvez pas désactiver votre propre compte.");
}

TEST(StaffRoles, TheLastActiveManagerStays)
{
    StaffSchool s;
    // Only the director is left active among the founder, administrators and directors; the actor is a
    // founder whose own record was deactivated on another workstation.
    s.deactivate("u-adm");
    // After these writes only the director remains active among the founder, administrator and
    // director, yet the founder context can still act.
    s.deactivate("u-fond");
    // Deactivation and demotion are refused with different messages; only the deactivation message
    // says "actif".
    EXPECT_EQ(refusal([&] { setStaffActive(s.founder, "u-dir", false); }),
        "Il doit rester au moins un directeur ou administrateur actif.");
    auto demoted = staffInputOf(s.user("u-dir"));
    demoted.role = "proviseur";
    EXPECT_EQ(refusal([&] { updateStaff(s.founder, "u-dir", demoted, "y1"); }),
        "Il doit rester au moins un directeur ou administrateur.");
    EXPECT_TRUE(s.user("u-dir").active);

    // Reactivating the administrator first lets the director's deactivation through, because
    // someone active remains.
    EXPECT_EQ(setStaffActive(s.founder, "u-adm", true), "Compte réactivé.");
    EXPECT_EQ(setStaffActive(s.founder, "u-dir", false), "Compte désactivé.");
    EXPECT_EQ(s.summaries("user.deactivate"), (std::vector<std::string> { "Compte désactivé : M. Mamadou DIALLO" }));
    EXPECT_EQ(s.summaries("user.activate"), (std::vector<std::string> { "Compte réactivé : Mme Awa BAH" }));
}

TEST(StaffAssignments, SubjectsTakenFromAnotherTeacherCountTheirClassOnce)
{
    StaffSchool s;
    auto input = newMember();
    input.role = "enseignant";
    input.assignmentsShown = true;
    // Both links belong to Tle SE, so the notice counts one class. KEITA loses them, while SYLLA's
    // 7e A maths stays his.
    input.classSubjectIds = { "cs-tle-maths", "cs-tle-pc" };
    auto saved = createStaff(s.director, input, "y1");
    EXPECT_EQ(saved.notice, "Compte créé. Identifiant : e.ze · 1 classe attribuée");
    EXPECT_EQ(s.teacherOf("cs-tle-maths"), saved.id);
    EXPECT_EQ(s.teacherOf("cs-tle-pc"), saved.id);
    EXPECT_EQ(s.teacherOf("cs-7a-maths"), "u-sylla");
    EXPECT_EQ(s.summaries("class_subject.teacher"), (std::vector<std::string> { "Classes attribuées à Mme Zé : 1 classe" }));

    // A titular class is taken the same way, and counts as one more class.
    input = staffInputOf(s.user(saved.id));
    input.assignmentsShown = true;
    // cs-7a-pc adds 7e A and the titular class adds CP1 A: Tle SE, 7e A and CP1 A make 3 classes.
    input.classSubjectIds = { "cs-tle-maths", "cs-tle-pc", "cs-7a-pc" };
    input.titularClassIds = { "c-cp1" };
    EXPECT_EQ(updateStaff(s.director, saved.id, input, "y1").notice, "Compte modifié. · 3 classes attribuées");
    EXPECT_EQ(s.mainTeacherOf("c-cp1"), saved.id);
    // Last year's class keeps its main teacher, so only y1 is affected.
    EXPECT_EQ(s.mainTeacherOf("c0-cp1"), "u-sylla");
}

TEST(StaffAssignments, UntickingEverythingClearsTheCurrentYearOnly)
{
    StaffSchool s;
    auto input = staffInputOf(s.user("u-sylla"));
    // Shown with nothing ticked, the editor removes SYLLA from all his current-year links and
    // titular class. Last year's entries and KEITA's links are left as they were.
    input.assignmentsShown = true;
    EXPECT_EQ(updateStaff(s.director, "u-sylla", input, "y1").notice, "Compte modifié. · 0 classe attribuée");
    EXPECT_EQ(s.teacherOf("cs-7a-maths"), std::nullopt);
    EXPECT_EQ(s.mainTeacherOf("c-cp1"), std::nullopt);
    EXPECT_EQ(s.teacherOf("cs0-7a-maths"), "u-sylla");
    EXPECT_EQ(s.mainTeacherOf("c0-cp1"), "u-sylla");
    EXPECT_EQ(s.teacherOf("cs-tle-maths"), "u-keita");

    // Saving the form again without the editor (another role shown) leaves the classes alone.
    s.teach("cs-7a-fr", "c-7a", "s-fr", "u-sylla");
    input.assignmentsShown = false;
    EXPECT_EQ(updateStaff(s.director, "u-sylla", input, "y1").notice, "Compte modifié.");
    EXPECT_EQ(s.teacherOf("cs-7a-fr"), "u-sylla");
}

TEST(StaffAssignments, EditorShowsHoldersAndStartsOnTheTeachersSubject)
{
    StaffSchool s;
    ReadTx read(*s.school.store);
    // Asked for y0, it returns the year marked current.
    auto year = assignmentYear(read, "y0");
    ASSERT_TRUE(year);
    EXPECT_EQ(year->id, "y1") << "the year marked current comes first";

    auto held = heldAssignments(read, "u-keita", "y1");
    EXPECT_EQ(held.classSubjectIds, (std::set<std::string> { "cs-tle-maths", "cs-tle-pc" }));
    // The label " PHYSIQUE-chimie" is matched without regard to case or padding to s-pc, which
    // becomes the filter. count is 1 because KEITA's links are all in Tle SE.
    auto editor = assignmentEditor(read, "u-keita", " PHYSIQUE-chimie", "y1", held, std::nullopt);
    EXPECT_EQ(editor.yearLabel, "2026–2027");
    EXPECT_EQ(editor.filter, "s-pc");
    EXPECT_EQ(editor.count, 1);
    EXPECT_EQ(editor.earlyTitle, "Primaire · classe tenue (titulaire)");
    ASSERT_EQ(editor.secondary.size(), 2u);
    EXPECT_EQ(editor.secondary[0].label, "Collège");
    EXPECT_EQ(editor.secondary[1].label, "Lycée");
    // In 7e A, the maths chip is hidden by the s-pc filter and shows SYLLA as its current holder;
    // the unheld PC chip is visible with its full name.
    const auto& seventh = editor.secondary[0].classes.at(0);
    ASSERT_EQ(seventh.chips.size(), 2u);
    EXPECT_FALSE(seventh.chips[0].visible);
    EXPECT_EQ(seventh.chips[0].heldBy, "SYLLA");
    EXPECT_EQ(seventh.chips[0].tooltip, "Actuellement : M. Sylla (sera remplacé)");
    EXPECT_TRUE(seventh.chips[1].visible);
    EXPECT_EQ(seventh.chips[1].label, "Physique-Chimie");
    EXPECT_EQ(seventh.chips[1].heldBy, "");
    // The one primary class is CP1 A, whose titular SYLLA would be replaced.
    ASSERT_EQ(editor.early.size(), 1u);
    EXPECT_EQ(editor.early[0].description, "Actuellement : M. Sylla (sera remplacé)");

    // Without a matching label the filter starts on the first subject held, else on all of them.
    EXPECT_EQ(assignmentEditor(read, "u-keita", "", "y1", held, std::nullopt).filter, "s-maths");
    auto none = assignmentEditor(read, "", "Anglais", "y1", {}, std::nullopt);
    EXPECT_EQ(none.filter, "");
    // Here the chip carries the subject's short name, while the visible chip under the s-pc filter
    // carried the full name.
    EXPECT_EQ(none.secondary[0].classes[0].chips[0].label, "Maths");
    EXPECT_EQ(none.early[0].description, "Actuellement : M. Sylla (sera remplacé)");
    // For SYLLA himself, CP1 A is already held, so the description offers all its subjects instead
    // of a replacement.
    EXPECT_EQ(assignmentEditor(read, "u-sylla", "", "y1", heldAssignments(read, "u-sylla", "y1"), std::nullopt)
                  .early[0]
                  .description,
        "Toutes les matières de la classe");
}

TEST(StaffPasswords, ResetSetsAProvisionalPasswordAndClearsFailedLogins)
{
    StaffSchool s;
    {
        // Puts a login lock keyed by SYLLA's login, which a successful reset must remove.
        Tx tx(*s.school.store);
        tx.put(LoginAttempt::kTable, Json { { "login", "i.sylla" }, { "failures", 0 }, { "lockedUntil", "2026-03-09T09:42:00.000Z" } });
        tx.commit();
    }
    // A provisional password that is too short is refused with the field's label in front of the
    // rule's message, and nothing changes.
    EXPECT_EQ(refusal([&] { resetStaffPassword(s.director, "u-sylla", "court"); }),
        "Réinitialisation refusée : « Mot de passe provisoire ». Mot de passe trop court : 10 caractères au moins (une "
        "petite phrase convient).");
    EXPECT_EQ(resetStaffPassword(s.director, "u-sylla", kGoodPassword), "Mot de passe réinitialisé.");
    User user = s.user("u-sylla");
    EXPECT_TRUE(user.mustChangePassword);
    EXPECT_TRUE(verifySecret(kGoodPassword, *user.passwordHash, *user.passwordSalt));
    ReadTx read(*s.school.store);
    // The reset deleted the LoginAttempt record for "i.sylla".
    EXPECT_FALSE(getRecord<LoginAttempt>(read, "i.sylla"));
    EXPECT_EQ(s.summaries("user.password_reset"),
        (std::vector<std::string> { "Mot de passe réinitialisé : M. Ibrahima SYLLA" }));
}

TEST(StaffPasswords, PinIsSetAndRemoved)
{
    StaffSchool s;
    // Empty, three digits, a letter and five digits are all refused with the same message.
    for (const char* pin : { "", "123", "12a4", "12345" })
        EXPECT_EQ(refusal([&] { setStaffPin(s.director, "u-sec", pin); }), "Le code PIN doit comporter 4 chiffres.")
            << pin;
    EXPECT_EQ(setStaffPin(s.director, "u-sec", "0937"), "Code PIN enregistré.");
    User user = s.user("u-sec");
    ASSERT_TRUE(user.pinHash && user.pinSalt);
    EXPECT_TRUE(verifySecret("0937", *user.pinHash, *user.pinSalt));
    // Removing the PIN clears both the hash and the salt.
    EXPECT_EQ(removeStaffPin(s.director, "u-sec"), "Code PIN supprimé.");
    EXPECT_FALSE(s.user("u-sec").pinHash);
    EXPECT_FALSE(s.user("u-sec").pinSalt);
    // Sorted, "défini" comes before "supprimé", so the order matches the order of the calls.
    EXPECT_EQ(s.summaries("user.pin"),
        (std::vector<std::string> { "Code PIN défini : Mme Hawa SOUMAH", "Code PIN supprimé : Mme Hawa SOUMAH" }));
}

TEST(StaffPasswords, GeneratorProposesSyllablesAndDigitsThatPassTheRule)
{
    StaffSchool s;
    // The accepted shape is three consonant-vowel syllables followed by four digits from 2 to 9.
    auto proposed = provisionalPassword(s.school.random, "Groupe Scolaire Les Étoiles");
    EXPECT_TRUE(std::regex_match(proposed, std::regex("([bdfgkmnprstvz][aeiou]){3}[2-9]{4}"))) << proposed;

    // Every draw 0 gives "bababa2222", which holds this school's name: the 20th candidate is proposed anyway.
    ScriptedRandom zeros({});
    EXPECT_EQ(provisionalPassword(zeros, "Bababa"), "bababa2222");
    EXPECT_EQ(zeros.draws, 20 * 10);

    // A first candidate refused, a second accepted.
    std::deque<std::uint32_t> draws(10, 0);
    for (std::uint32_t d : { 1, 1, 2, 2, 3, 3, 1, 2, 3, 4 })
        draws.push_back(d);
    ScriptedRandom scripted(draws);
    EXPECT_EQ(provisionalPassword(scripted, "Bababa"), "defigo3456");
    EXPECT_EQ(scripted.draws, 20);
}

TEST(StaffHistory, RestoringFollowsTheRoleRules)
{
    // Registered before restoring, so a restore into users goes through the staff rules checked
    // below.
    registerStaffRestorer();
    StaffSchool s;
    EXPECT_EQ(refusal([&] { restoreHistoryValue(s.director, "users", "u-dir", "role", "proviseur"); }),
        "Vous ne pouvez pas modifier votre propre rôle ni votre propre statut.");
    // Raising a secretary to admin is refused, and so is restoring a login that another member
    // already holds.
    EXPECT_EQ(refusal([&] { restoreHistoryValue(s.director, "users", "u-sec", "role", "admin"); }),
        "Seul un rôle supérieur peut changer ce rôle ou ce statut.");
    EXPECT_EQ(refusal([&] { restoreHistoryValue(s.director, "users", "u-sec", "login", "i.sylla"); }),
        "Cet identifiant est déjà utilisé.");
    // A role below the director's is restored and stored.
    restoreHistoryValue(s.director, "users", "u-sec", "role", "comptable");
    EXPECT_EQ(s.user("u-sec").role.text(), "comptable");
}
