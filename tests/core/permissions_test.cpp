/*
 * Pins the role and permission tables: the role list with labels and ranks, the keys each role
 * holds through hasPermission, which roles may manage which, landing paths, the rights matrix rows
 * and class scoping for teachers. Management roles are checked against sets rebuilt from their
 * definitions with mainKeysExcept, and the other roles against explicit lists. Both kinds of check
 * compare whole vectors in permissionKeys order. classScope reads classes and classSubjects
 * records saved in a TestSchool store, through a ReadTx.
 */
#include "core/errors.h"
#include "core/permissions.h"
#include "core/typed.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

namespace {

// Every role key, in an order unlike roles(); only the finance.backdate loop uses it.
const std::vector<std::string_view> kAllRoles { "fondateur", "admin", "directeur", "proviseur", "directeur_etudes",
    "censeur", "surveillant", "comptable", "secretaire", "enseignant" };

// Keys held by single roles, outside the list the management roles are built from.
const std::vector<std::string_view> kOutsideKeys { "expenses.manage", "my_classes.view", "payroll.view_own",
    "discipline.report" };

// Expected keys of a management role: every permission key in permissionKeys order, less the
// single-role keys and the role's own exclusions. Keeping that order lets the result be compared
// as a whole vector with keysOf.
std::vector<std::string_view> mainKeysExcept(const std::vector<std::string_view>& excluded)
{
    std::vector<std::string_view> out;
    for (auto key : permissionKeys())
        if (std::find(kOutsideKeys.begin(), kOutsideKeys.end(), key) == kOutsideKeys.end()
            && std::find(excluded.begin(), excluded.end(), key) == excluded.end())
            out.push_back(key);
    return out;
}

// Asks hasPermission for every key, so the result follows permissionKeys order.
std::vector<std::string_view> keysOf(std::string_view role)
{
    std::vector<std::string_view> out;
    for (auto key : permissionKeys())
        if (hasPermission(role, key))
            out.push_back(key);
    return out;
}

}

// roles() lists admin after censeur although admin's rank is 1. The ranks are 0 for fondateur, 1
// for admin, 2 for directeur and 3 for every other role.
TEST(Roles, LabelsRanksAndListingOrder)
{
    std::vector<std::string> listed;
    for (const auto& role : roles())
        listed.push_back(std::string(role.key) + "|" + std::string(role.label) + "|" + std::to_string(role.rank));
    EXPECT_EQ(listed,
        (std::vector<std::string> { "fondateur|Fondateur|0", "directeur|Directeur général|2", "proviseur|Proviseur|3",
            "directeur_etudes|Directeur des études|3", "censeur|Censeur|3", "admin|Administrateur|1",
            "surveillant|Surveillant général|3", "comptable|Comptable|3", "secretaire|Secrétaire|3",
            "enseignant|Enseignant|3" }));
    EXPECT_EQ(roleLabel("directeur"), "Directeur général");
    EXPECT_EQ(roleLabel("intendant"), "intendant") << "an unknown stored value is shown as it is";
    // An unknown or empty role gets rank 3, the same as the lowest known roles.
    EXPECT_EQ(roleRank("intendant"), 3);
    EXPECT_EQ(roleRank(""), 3);
    // Role keys are matched with case, so the capitalised label spelling is not a role.
    EXPECT_FALSE(isKnownRole("Fondateur"));
}

// The grid rebuilt from how the management roles are defined: a mistyped cell shows up as a difference.
TEST(Permissions, ManagementRolesFollowTheirDefinitions)
{
    // fondateur holds every main key except collecting and backdating payments.
    EXPECT_EQ(keysOf("fondateur"), mainKeysExcept({ "finance.collect", "finance.backdate" }));
    // admin additionally lacks payment reversal, account repair, carnet generation and forced
    // catch-up.
    EXPECT_EQ(keysOf("admin"),
        mainKeysExcept({ "finance.collect", "finance.backdate", "finance.reverse", "accounts.repair", "carnet.generate",
            "catchup.force" }));
    // directeur lacks the five finance keys listed, online payment setup, backup export, forced
    // catch-up and account repair, yet keeps backup.restore.
    auto directeur = mainKeysExcept({ "finance.view", "finance.collect", "finance.reverse", "finance.backdate",
        "finance.close_day", "online_payments.configure", "backup.export", "catchup.force", "accounts.repair" });
    EXPECT_EQ(keysOf("directeur"), directeur);
    // proviseur is directeur without establishment editing, user management and backup restore;
    // erase_if keeps the remaining order.
    std::erase_if(directeur, [](std::string_view key) {
        return key == "establishment.edit" || key == "users.manage" || key == "backup.restore";
    });
    EXPECT_EQ(keysOf("proviseur"), directeur);
}

// Lists are in permissionKeys order, since keysOf returns that order. Here enseignant holds three
// single-role keys (my_classes.view, payroll.view_own and discipline.report) and comptable holds
// expenses.manage.
TEST(Permissions, ExplicitRolesHoldExactlyTheirLists)
{
    struct Case {
        std::string_view role;
        std::vector<std::string_view> keys;
    };
    const std::vector<Case> cases {
        { "directeur_etudes",
            { "dashboard.view", "students.view", "photos.view", "pedagogy.edit", "bulletins.view", "catchup.manage",
                "catchup.force", "grades.view_all", "grades.validate", "appreciations.edit", "bulletins.generate",
                "council.edit", "ranking.view", "attendance.view", "lesson_reports.view_all", "settings.view" } },
        { "censeur",
            { "dashboard.view", "students.view", "photos.view", "bulletins.view", "grades.view_all", "ranking.view",
                "attendance.view", "attendance.edit", "attendance.justify", "lesson_reports.view_all",
                "staff_attendance.view", "staff_attendance.edit", "absence_requests.manage", "sms.send",
                "settings.view", "discipline.view_all", "discipline.manage" } },
        { "surveillant",
            { "dashboard.view", "students.view", "photos.view", "attendance.view", "attendance.edit",
                "attendance.justify", "lesson_reports.view_all", "staff_attendance.view", "staff_attendance.edit",
                "absence_requests.manage", "sms.send", "settings.view", "discipline.view_all", "discipline.manage" } },
        { "comptable",
            { "dashboard.view", "students.view", "photos.view", "finance.view", "finance.collect", "finance.close_day",
                "fees.edit", "carnet.generate", "sms.send", "settings.view", "online_payments.configure",
                "payroll.view", "payroll.pay", "expenses.view", "expenses.manage" } },
        { "secretaire",
            { "dashboard.view", "students.view", "students.edit", "students.import", "students.archive",
                "photos.view", "photos.edit", "grades.view_all", "bulletins.generate", "badges.generate",
                "ranking.view", "attendance.view", "attendance.edit", "attendance.justify", "lesson_reports.view_all",
                "staff_attendance.view", "absence_requests.manage", "sms.send", "settings.view",
                "discipline.view_all" } },
        { "enseignant",
            { "students.view", "photos.view", "grades.enter_own", "appreciations.edit", "ranking.view",
                "attendance.view", "attendance.edit", "lesson_reports.create", "absence_requests.request_own",
                "my_classes.view", "payroll.view_own", "discipline.report" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(keysOf(c.role), c.keys) << c.role;
}

TEST(Permissions, SchoolRulesOnMoneyAndAdministration)
{
    struct Case {
        std::string_view role;
        std::string_view key;
        bool granted;
    };
    // Money is split: among these cases only comptable may collect, only fondateur reverses, and
    // admin may do neither. directeur sees expenses but not finance, and no role in kAllRoles may
    // backdate.
    const std::vector<Case> cases {
        { "admin", "finance.collect", false },
        { "admin", "finance.reverse", false },
        { "comptable", "finance.collect", true },
        { "comptable", "finance.reverse", false },
        { "fondateur", "finance.reverse", true },
        { "fondateur", "finance.collect", false },
        { "directeur", "expenses.view", true },
        { "directeur", "finance.view", false },
        { "directeur", "expenses.manage", false },
        { "comptable", "expenses.view", true },
        { "comptable", "finance.view", true },
        { "comptable", "expenses.manage", true },
        { "proviseur", "settings.edit", true },
        { "proviseur", "establishment.edit", false },
        { "proviseur", "users.manage", false },
        { "proviseur", "backup.restore", false },
        { "enseignant", "dashboard.view", false },
        { "enseignant", "settings.view", false },
        { "fondateur", "backup.export", true },
        { "admin", "backup.export", true },
        { "directeur", "backup.export", false },
        { "directeur", "backup.restore", true },
        { "fondateur", "my_classes.view", false },
        { "directeur_etudes", "catchup.force", true },
        { "admin", "catchup.force", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasPermission(c.role, c.key), c.granted) << c.role << " " << c.key;
    for (auto role : kAllRoles)
        EXPECT_FALSE(hasPermission(role, "finance.backdate")) << role;
}

TEST(Permissions, NoRoleOrAnUnknownOneHoldsNothing)
{
    // An empty role and a wrongly cased role hold no key at all.
    for (auto key : permissionKeys()) {
        EXPECT_FALSE(hasPermission("", key)) << key;
        EXPECT_FALSE(hasPermission("Directeur", key)) << key;
    }
    // An unknown permission key throws instead of returning false, so a misspelt key cannot
    // quietly read as a refusal.
    EXPECT_THROW(hasPermission("fondateur", "finance.colect"), std::invalid_argument);
    // hasAnyPermission is true when the role holds at least one of the keys.
    EXPECT_TRUE(hasAnyPermission("enseignant", { "grades.enter_all", "grades.enter_own" }));
    EXPECT_FALSE(hasAnyPermission("comptable", { "grades.enter_all", "grades.enter_own" }));
}

TEST(Permissions, RequirePermissionRaisesTheGivenOrTheDefaultSentence)
{
    // requirePermission throws PermissionError, and refusal returns its message: the default
    // sentence unless a third argument gives another. When the role holds the key nothing is
    // thrown and refusal reports "aucun refus".
    EXPECT_EQ(refusal([] { requirePermission("admin", "finance.collect"); }),
        "Vous n'avez pas les droits pour cette action.");
    EXPECT_EQ(refusal([] {
        requirePermission("admin", "finance.collect", "Seul le comptable peut encaisser un paiement.");
    }),
        "Seul le comptable peut encaisser un paiement.");
    EXPECT_THROW(requirePermission("", "students.view"), PermissionError);
    EXPECT_EQ(refusal([] { requirePermission("comptable", "finance.collect"); }), "aucun refus");
}

TEST(Permissions, WhoManagesWhom)
{
    struct Case {
        std::string_view actor;
        std::string_view target;
        bool allowed;
    };
    // In these cases fondateur may manage any role, itself included, while every other actor
    // manages only roles of a strictly lower rank, so equals are refused. directeur (rank 2) may
    // manage the unknown intendant, read as rank 3. proviseur, comptable and intendant, all rank
    // 3, manage none of the roles tried.
    const std::vector<Case> cases {
        { "fondateur", "fondateur", true },
        { "fondateur", "admin", true },
        { "admin", "admin", false },
        { "admin", "fondateur", false },
        { "admin", "directeur", true },
        { "admin", "enseignant", true },
        { "directeur", "directeur", false },
        { "directeur", "admin", false },
        { "directeur", "comptable", true },
        { "comptable", "secretaire", false },
        { "proviseur", "enseignant", false },
        { "directeur", "intendant", true },
        { "intendant", "enseignant", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(canManageRole(c.actor, c.target), c.allowed) << c.actor << " → " << c.target;
}

TEST(Permissions, LandingPaths)
{
    // Only teachers and surveillants get their own start page here; other roles and an empty role
    // land on "/".
    EXPECT_EQ(landingPath("enseignant"), "/mes-classes");
    EXPECT_EQ(landingPath("surveillant"), "/presences/pointage");
    EXPECT_EQ(landingPath("comptable"), "/");
    EXPECT_EQ(landingPath(""), "/");
}

TEST(Permissions, RightsMatrixRows)
{
    // Each row pairs a French label with permission keys, and holdsRow decides whether a role
    // ticks it. ticked collects the ticking roles in roles() order, hence admin after censeur in
    // the expected lists.
    const auto& rows = rightsMatrix();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().label, "Tableau de bord");
    EXPECT_EQ(rows.back().label, "Consulter le journal");
    auto row = [&](std::string_view label) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const RightsRow& r) { return r.label == label; });
        EXPECT_NE(it, rows.end()) << label;
        // A missing label records a failure and yields an empty row, so the later comparisons
        // still run.
        return it == rows.end() ? RightsRow {} : *it;
    };
    auto ticked = [&](std::string_view label) {
        RightsRow r = row(label);
        std::vector<std::string_view> out;
        for (const auto& role : roles())
            if (holdsRow(role.key, r))
                out.push_back(role.key);
        return out;
    };
    EXPECT_EQ(ticked("Encaisser un paiement"), std::vector<std::string_view> { "comptable" });
    // No role ticks the backdating row, matching the backdate loop above.
    EXPECT_EQ(ticked("Antidater un encaissement"), std::vector<std::string_view> {});
    EXPECT_EQ(ticked("Inscrire, modifier, importer les élèves"),
        (std::vector<std::string_view> { "fondateur", "directeur", "proviseur", "admin", "secretaire" }));
    EXPECT_EQ(ticked("Modifier l’identité et le découpage"),
        (std::vector<std::string_view> { "fondateur", "directeur", "admin" }));
    EXPECT_EQ(ticked("Faire l’appel"),
        (std::vector<std::string_view> { "fondateur", "directeur", "proviseur", "censeur", "admin", "surveillant",
            "secretaire", "enseignant" }));
    // hasPermission throws on unknown keys, so this loop shows every key named in the matrix
    // exists.
    for (const auto& r : rows)
        for (auto key : r.permissions)
            EXPECT_NO_THROW(hasPermission("fondateur", key)) << r.label;
}

TEST(ClassScope, TeachersSeeTheClassesTheyTeachOrHold)
{
    TestSchool school;
    auto ctx = school.context();
    // u-titulaire only holds CP as main teacher, while u-prof teaches maths in 6e A and 5e A;
    // u-autre shares 5e A but is never queried.
    saveRecords(ctx, "classes",
        { Json { { "id", "c-cp" }, { "name", "CP" }, { "mainTeacherId", "u-titulaire" } },
            Json { { "id", "c-6a" }, { "name", "6e A" } }, Json { { "id", "c-5a" }, { "name", "5e A" } } });
    saveRecords(ctx, "classSubjects",
        { Json { { "id", "cs1" }, { "classId", "c-6a" }, { "subjectId", "maths" }, { "teacherId", "u-prof" } },
            Json { { "id", "cs2" }, { "classId", "c-5a" }, { "subjectId", "maths" }, { "teacherId", "u-prof" } },
            Json { { "id", "cs3" }, { "classId", "c-5a" }, { "subjectId", "svt" }, { "teacherId", "u-autre" } } });

    ReadTx read(*school.store);
    // A teacher's scope is the classes where they teach a subject plus those naming them as
    // mainTeacherId. A management role gets all, which admits even unknown class ids.
    auto prof = classScope(read, "u-prof", "enseignant");
    EXPECT_FALSE(prof.all);
    // classIds is a std::set, so the ids compare in sorted order.
    EXPECT_EQ(prof.classIds, (std::set<std::string> { "c-5a", "c-6a" }));
    EXPECT_FALSE(inScope(prof, "c-cp"));

    auto titulaire = classScope(read, "u-titulaire", "enseignant");
    EXPECT_EQ(titulaire.classIds, std::set<std::string> { "c-cp" });

    // A teacher with no classes gets an empty scope, not all.
    auto nobody = classScope(read, "u-nouveau", "enseignant");
    EXPECT_FALSE(nobody.all);
    EXPECT_FALSE(inScope(nobody, "c-cp"));

    auto director = classScope(read, "u-prof", "directeur");
    EXPECT_TRUE(director.all);
    EXPECT_TRUE(inScope(director, "c-inconnue"));

    // A student is in scope when the current class or any past class is: c-4a is outside the
    // teacher's scope, c-6a inside.
    Student moved;
    moved.classId = "c-4a";
    EXPECT_FALSE(inScope(prof, moved));
    moved.pastClassIds = std::vector<std::string> { "c-6a" };
    EXPECT_TRUE(inScope(prof, moved)) << "a past class in scope is enough";
}
