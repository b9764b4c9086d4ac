/*
 * Checks that every way of placing a teacher refuses the same members and the same actors, keeps a
 * holder deactivated since, and leaves one audit entry per change that goes through. The four ways
 * are a class subject or a class's titular, each from the class card or from the users section.
 * TeachingSchool seeds a fresh school through the founder's context and reads back the two teacher
 * fields and audit counts. EntryPoint pairs a placing call with the field it changes and the audit
 * action it logs. Each test loops over entryPoints() so every check runs against all four ways.
 */
#include "core/typed.h"
#include "structure/classes.h"
#include "structure/teacher_assignment.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <functional>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

namespace {

// A collège class with one class subject and a primary class, nobody teaching them yet, and members of
// every kind a choice of teacher can name.
struct TeachingSchool {
    TestSchool school;
    // Every seed record is written through this context, and the deactivation test also uses it as
    // the actor placing teachers.
    Context founder = school.context("u-fond", "M. Camara", "fondateur");

    TeachingSchool()
    {
        write("years", { { "id", "y1" }, { "label", "2026–2027" }, { "current", true } });
        addUser("u-sylla", "SYLLA", "enseignant", true);
        addUser("u-keita", "KEITA", "enseignant", true);
        // u-bah is an inactive teacher and u-sec an active secretary; the refusal cases each rely
        // on one of these two.
        addUser("u-bah", "BAH", "enseignant", false);
        addUser("u-sec", "SOUMAH", "secretaire", true);
        write("classes",
            { { "id", "c-7a" }, { "yearId", "y1" }, { "name", "7e A" }, { "level", "7e" }, { "cycle", "college" },
                { "order", 0 } });
        write("classes",
            { { "id", "c-cp1" }, { "yearId", "y1" }, { "name", "CP1 A" }, { "level", "CP1" }, { "cycle", "primaire" },
                { "order", 1 } });
        write(
            "subjects", { { "id", "s-maths" }, { "name", "Mathématiques" }, { "shortName", "Maths" }, { "order", 0 } });
        write("classSubjects",
            { { "id", "cs-7a" }, { "classId", "c-7a" }, { "subjectId", "s-maths" }, { "coefficient", 4 } });
    }

    void write(const std::string& table, const Json& doc) { saveRecord(founder, table, doc); }

    void addUser(const std::string& id, const std::string& lastName, const std::string& role, bool active)
    {
        write("users",
            { { "id", id }, { "login", id }, { "civility", "M." }, { "firstName", "Alpha" }, { "lastName", lastName },
                { "role", role }, { "active", active } });
    }

    // The member as the users section holds him; an unknown id stands for a record deleted meanwhile.
    User member(const std::string& id)
    {
        ReadTx read(*school.store);
        auto user = getRecord<User>(read, id);
        if (user)
            return *user;
        // The ghost is given the teacher role, so only its missing record sets it apart from a
        // teacher the test expects to be placed.
        User ghost;
        ghost.id = id;
        ghost.role = Role::Enseignant;
        return ghost;
    }

    std::optional<std::string> subjectTeacher()
    {
        ReadTx read(*school.store);
        // cs-7a and c-cp1 are always seeded by the constructor, so the "absent" message is never
        // expected here.
        return requireRecord<ClassSubject>(read, "cs-7a", "absent").teacherId;
    }

    std::optional<std::string> titular()
    {
        ReadTx read(*school.store);
        return requireRecord<SchoolClass>(read, "c-cp1", "absent").mainTeacherId;
    }

    std::int64_t audits(const std::string& action)
    {
        ReadTx read(*school.store);
        return static_cast<std::int64_t>(findRecords<AuditEntry>(read, "action", action).size());
    }
};

// One way a screen places a teacher: what it calls, the field it changes and the audit entry it leaves.
struct EntryPoint {
    const char* name;
    std::function<void(TeachingSchool&, Context&, const std::string& teacherId)> place;
    std::function<std::optional<std::string>(TeachingSchool&)> field;
    const char* auditAction;
};

const std::vector<EntryPoint>& entryPoints()
{
    // Built once and shared by every test. In the users-section entries, the first list of the
    // assignment holds class subject ids and the second holds class ids. Both users-section
    // entries log "class_subject.teacher", while the class card logs a different action for each
    // field.
    static const std::vector<EntryPoint> list {
        { "class card, class subject",
            [](TeachingSchool&, Context& ctx, const std::string& id) { setClassSubjectTeacher(ctx, "cs-7a", id); },
            [](TeachingSchool& s) { return s.subjectTeacher(); }, "class.subject_update" },
        { "users section, class subject",
            [](TeachingSchool& s, Context& ctx, const std::string& id) {
                writeAssignments(ctx, s.member(id), "y1", { { "cs-7a" }, {} });
            },
            [](TeachingSchool& s) { return s.subjectTeacher(); }, "class_subject.teacher" },
        { "class card, titular",
            [](TeachingSchool&, Context& ctx, const std::string& id) { setMainTeacher(ctx, "c-cp1", id); },
            [](TeachingSchool& s) { return s.titular(); }, "class.update" },
        { "users section, titular",
            [](TeachingSchool& s, Context& ctx, const std::string& id) {
                writeAssignments(ctx, s.member(id), "y1", { {}, { "c-cp1" } });
            },
            [](TeachingSchool& s) { return s.titular(); }, "class_subject.teacher" },
    };
    return list;
}

TEST(TeacherAssignment, EveryEntryPointChecksTheTeacherAndTheRight)
{
    struct Case {
        const char* what;
        const char* actorRole;
        const char* teacherId;
        const char* refusal;
    };
    // In order, on one school per entry point: refusals leave the field empty, then a director of studies,
    // who edits the pedagogy without managing staff, places a teacher.
    const std::vector<Case> cases {
        { "an inactive teacher", "directeur", "u-bah", "Choisissez un enseignant actif." },
        { "a member who does not teach", "directeur", "u-sec", "Choisissez un enseignant actif." },
        { "a member deleted meanwhile", "directeur", "u-ghost", "Choisissez un enseignant actif." },
        { "an accountant", "comptable", "u-sylla", "Vous n'avez pas les droits pour cette action." },
        { "a teacher", "enseignant", "u-sylla", "Vous n'avez pas les droits pour cette action." },
        { "a director of studies", "directeur_etudes", "u-sylla", nullptr },
        { "the general director", "directeur", "u-keita", nullptr },
    };
    // Each entry point gets a fresh school, but its cases run in order on that one school, so
    // expected and audited carry over. The director of studies places u-sylla (audited 1), then
    // the general director replaces him with u-keita (audited 2). The three earlier refusals must
    // leave the field empty and the count at 0.
    for (const auto& entry : entryPoints()) {
        TeachingSchool s;
        std::optional<std::string> expected;
        std::int64_t audited = 0;
        for (const auto& c : cases) {
            auto actor = s.school.context("u-actor", "Acteur", c.actorRole);
            // refusal() yields "aucun refus" when the call throws nothing, as the expectation for
            // the two allowed cases shows.
            auto message = refusal([&] { entry.place(s, actor, c.teacherId); });
            EXPECT_EQ(message, c.refusal ? c.refusal : "aucun refus") << entry.name << " · " << c.what;
            if (!c.refusal) {
                expected = c.teacherId;
                ++audited;
            }
            // A refused call must leave the field at the last accepted teacher, or empty before
            // any.
            EXPECT_EQ(entry.field(s), expected) << entry.name << " · " << c.what;
            EXPECT_EQ(s.audits(entry.auditAction), audited) << entry.name << " · " << c.what;
        }
    }
}

TEST(TeacherAssignment, AHolderDeactivatedSinceKeepsWhatHeHolds)
{
    for (const auto& entry : entryPoints()) {
        TeachingSchool s;
        // u-keita is placed while still active, then deactivated, so the following checks test a
        // holder who is no longer active.
        entry.place(s, s.founder, "u-keita");
        auto keita = s.member("u-keita");
        keita.active = false;
        saveRecord(s.founder, keita);
        // Placing the same inactive holder again goes through, but placing another inactive
        // teacher (u-bah) is refused and the field keeps u-keita.
        EXPECT_EQ(refusal([&] { entry.place(s, s.founder, "u-keita"); }), "aucun refus") << entry.name;
        EXPECT_EQ(entry.field(s), "u-keita") << entry.name;
        EXPECT_EQ(refusal([&] { entry.place(s, s.founder, "u-bah"); }), "Choisissez un enseignant actif.")
            << entry.name;
        EXPECT_EQ(entry.field(s), "u-keita") << entry.name;
    }
}

TEST(TeacherAssignment, TheUsersSectionAuditsAChangeOfTitularAlone)
{
    TeachingSchool s;
    // writeAssignments returns 1 here for the one class assigned. The summary rebuilds the name
    // from civility "M." and last name "SYLLA" as "M. Sylla", and counts "1 classe".
    EXPECT_EQ(writeAssignments(s.founder, s.member("u-sylla"), "y1", { {}, { "c-cp1" } }), 1);
    ReadTx read(*s.school.store);
    auto entries = findRecords<AuditEntry>(read, "action", "class_subject.teacher");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].summary, "Classes attribuées à M. Sylla : 1 classe");
}

}
