/*
 * Exercises class and subject management against a TestSchool store: form checks and their refusal
 * messages, trimmed saving, coefficients, teachers of class subjects, deletions and the records
 * that block them, role checks, listing order, a teacher's own classes page and restoring history
 * values. ClassesSchool seeds two years and three users, then writes records straight through
 * saveRecord so tests can build states the forms would refuse, and reads them back in fresh ReadTx
 * transactions. Most tests call one operation, then check both the stored record and the audit
 * summaries, which are sorted because entries written together carry no order.
 */
#include "core/history.h"
#include "core/typed.h"
#include "structure/classes.h"
#include "structure/teacher_assignment.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

namespace {

// Two years, a few staff members, and whatever classes and subjects a test writes directly.
struct ClassesSchool {
    TestSchool school;
    // This default context is the one the tests use as an editor with rights; other roles come
    // from school.context(id, name, role).
    Context ctx = school.context();

    ClassesSchool()
    {
        // y1 is the current year and y0 a past one, used to show that class names are unique per
        // year and that past classes still block deletions.
        write("years", { { "id", "y1" }, { "label", "2025–2026" }, { "current", true } });
        write("years", { { "id", "y0" }, { "label", "2024–2025" } });
        // The three users cover the cases the teacher checks tell apart: an active teacher, an
        // inactive teacher, and an active user who is not a teacher.
        addUser("u-sylla", "M.", "Ibrahima", "SYLLA", "enseignant", true);
        addUser("u-bah", "Mme", "Awa", "BAH", "enseignant", false);
        addUser("u-cpt", "Mme", "Fanta", "CAMARA", "comptable", true);
    }

    // Writing through saveRecord skips every form check, so setup can store values such as an
    // inactive main teacher.
    void write(const std::string& table, const Json& doc) { saveRecord(ctx, table, doc); }

    void addUser(const std::string& id, const std::string& civility, const std::string& firstName,
        const std::string& lastName, const std::string& role, bool active)
    {
        write("users",
            { { "id", id }, { "login", id }, { "civility", civility }, { "firstName", firstName },
                { "lastName", lastName }, { "role", role }, { "active", active } });
    }

    void addClass(const std::string& id, const std::string& yearId, const std::string& name,
        const std::string& cycle = "college", std::int64_t order = 0)
    {
        write("classes",
            { { "id", id }, { "yearId", yearId }, { "name", name }, { "level", name.substr(0, name.find(' ')) },
                { "cycle", cycle }, { "order", order } });
    }

    void addSubject(const std::string& id, const std::string& name, std::int64_t order)
    {
        // The short name is the first three bytes of the name, e.g. "Maths" gives "Mat".
        write("subjects", { { "id", id }, { "name", name }, { "shortName", name.substr(0, 3) }, { "order", order } });
    }

    void teach(const std::string& id, const std::string& classId, const std::string& subjectId,
        std::int64_t coefficient, const std::string& teacherId = {})
    {
        Json doc { { "id", id }, { "classId", classId }, { "subjectId", subjectId }, { "coefficient", coefficient } };
        // With no teacher the field is left out rather than stored empty, which is how the tests
        // later check for its absence.
        if (!teacherId.empty())
            doc["teacherId"] = teacherId;
        write("classSubjects", doc);
    }

    std::optional<Json> get(const std::string& table, const std::string& id)
    {
        ReadTx read(*school.store);
        // Returns nullopt when the record does not exist; a new transaction per call sees every
        // write made so far.
        return read.get(table, id);
    }

    // Entries written at the same instant have no order of their own: they come sorted.
    std::vector<std::string> summaries(const std::string& action)
    {
        ReadTx read(*school.store);
        std::vector<std::string> out;
        for (const auto& entry : findRecords<AuditEntry>(read, "action", action))
            out.push_back(entry.summary);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Mixes the gtest fixture with ClassesSchool so TEST_F bodies call its helpers and ctx directly.
class Classes : public ::testing::Test, public ClassesSchool { };

ClassInput classInput(const std::string& name, const std::string& level = "7e")
{
    ClassInput input;
    input.name = name;
    input.level = level;
    return input;
}

}

TEST_F(Classes, ClassFormRefusals)
{
    // The stored name differs in case and has a trailing space, so the refusal for " 7e a" shows
    // that duplicates are found after trimming and ignoring case.
    addClass("c7a", "y1", "7E A ");
    struct Case {
        const char* what;
        ClassInput input;
        const char* expected;
    };
    auto withTeacher = [](const char* teacherId) {
        auto input = classInput("8e A");
        input.mainTeacherId = teacherId;
        return input;
    };
    auto withCycle = [](const char* cycle) {
        auto input = classInput("8e A");
        input.cycle = cycle;
        return input;
    };
    const Case cases[] = {
        { "no name", classInput("   "), "Le nom de la classe est obligatoire." },
        { "no level", classInput("8e A", " "), "Le niveau est obligatoire (ex : 7e, Terminale)." },
        { "same name in other case and spaces", classInput(" 7e a"), "Une classe porte déjà ce nom." },
        { "inactive teacher", withTeacher("u-bah"), "Choisissez un enseignant actif." },
        { "not a teacher", withTeacher("u-cpt"), "Choisissez un enseignant actif." },
        { "unknown cycle", withCycle("universite"), "Choisissez un cycle." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { createClass(ctx, "y1", c.input); }), c.expected) << c.what;
    // Refused forms leave no audit entry.
    EXPECT_EQ(summaries("class.create"), std::vector<std::string> {});

    EXPECT_EQ(createClass(ctx, "y0", classInput("7e a")).notice, "Classe 7e a créée.")
        << "the same name is free in another year";
}

TEST_F(Classes, ClassFormSavesTrimmedFieldsAndKeepsUnknownOnes)
{
    // Both name and level are padded so the stored record shows they are trimmed.
    ClassInput input = classInput("  7e A ", " 7e ");
    input.order = 0;
    input.mainTeacherId = "u-sylla";
    // A blank room is not stored as an empty field; the key is absent.
    input.room = "  ";
    auto saved = createClass(ctx, "y1", input);
    EXPECT_EQ(saved.notice, "Classe 7e A créée.");
    auto stored = get("classes", saved.id).value();
    EXPECT_EQ(stored["name"], "7e A");
    EXPECT_EQ(stored["level"], "7e");
    // No cycle was given in the input, and the class is stored as college.
    EXPECT_EQ(stored["cycle"], "college");
    EXPECT_EQ(stored["order"], 0) << "an order of 0 is kept at the first place";
    EXPECT_EQ(stored["mainTeacherId"], "u-sylla");
    EXPECT_FALSE(stored.contains("room"));

    // A field the form does not know is written directly, to show that updating through the form
    // keeps it (checked below).
    updateRecord(ctx, "classes", saved.id, Json { { "serie", "SM" } });
    input.name = "7E A";
    input.order = 3;
    input.room = " Salle 12 ";
    // Clearing the optional main teacher removes the field from the record.
    input.mainTeacherId.reset();
    EXPECT_EQ(updateClass(ctx, saved.id, input).notice, "Classe 7E A modifiée.")
        << "a class may change the case of its own name";
    stored = get("classes", saved.id).value();
    EXPECT_EQ(stored["order"], 2);
    EXPECT_EQ(stored["room"], "Salle 12");
    EXPECT_FALSE(stored.contains("mainTeacherId"));
    EXPECT_EQ(stored["serie"], "SM");
    // The notice ends with a period, the audit summary does not.
    EXPECT_EQ(summaries("class.create"), std::vector<std::string> { "Classe 7e A créée" });
    EXPECT_EQ(summaries("class.update"), std::vector<std::string> { "Classe 7E A modifiée" });
}

TEST_F(Classes, MainTeacherMayStayAfterDeactivation)
{
    addClass("c7a", "y1", "7e A");
    // Stored directly because the form would refuse the inactive teacher.
    updateRecord(ctx, "classes", "c7a", Json { { "mainTeacherId", "u-bah" } });
    // Keeping the current main teacher is accepted even though that teacher is inactive; once
    // replaced by Sylla, choosing Bah again is refused.
    EXPECT_EQ(setMainTeacher(ctx, "c7a", "u-bah"), "Classe 7e A modifiée.");
    EXPECT_EQ(refusal([&] { setMainTeacher(ctx, "c7b", "u-sylla"); }), "Classe introuvable.");
    EXPECT_EQ(setMainTeacher(ctx, "c7a", "u-sylla"), "Classe 7e A modifiée.");
    EXPECT_EQ(refusal([&] { setMainTeacher(ctx, "c7a", "u-bah"); }), "Choisissez un enseignant actif.");
    // nullopt removes the main teacher from the record.
    setMainTeacher(ctx, "c7a", std::nullopt);
    EXPECT_FALSE(get("classes", "c7a").value().contains("mainTeacherId"));
}

TEST_F(Classes, SubjectForm)
{
    addSubject("m-maths", "Mathématiques", 0);
    auto input = [](const char* name, const char* shortName = "") {
        SubjectInput s;
        s.name = name;
        s.shortName = shortName;
        s.order = 2;
        return s;
    };
    EXPECT_EQ(refusal([&] { createSubject(ctx, input("  ")); }), "Le nom de la matière est obligatoire.");
    // The duplicate check trims and ignores case, accented capitals included: " MATHÉMATIQUES "
    // matches "Mathématiques".
    EXPECT_EQ(refusal([&] { createSubject(ctx, input(" MATHÉMATIQUES ")); }), "Cette matière existe déjà.");

    struct Case {
        const char* name;
        const char* shortName;
        const char* expected;
    };
    // A blank short name is taken from the first five characters of the name, counting "É" as one,
    // and a shorter name such as "EPS" is kept whole; a given short name is only trimmed.
    const Case cases[] = {
        { "Histoire-Géographie", "", "Histo" },
        { "Éducation civique", " ", "Éduca" },
        { "EPS", "", "EPS" },
        { "Sciences physiques", " PC ", "PC" },
    };
    for (const auto& c : cases) {
        auto saved = createSubject(ctx, input(c.name, c.shortName));
        EXPECT_EQ(saved.notice, std::string("Matière ") + c.name + " enregistrée.");
        auto stored = get("subjects", saved.id).value();
        EXPECT_EQ(stored["shortName"], c.expected) << c.name;
        EXPECT_EQ(stored["order"], 1);
    }

    // Renaming onto another subject's name is refused the same way, "eps" matching the "EPS"
    // created above.
    EXPECT_EQ(refusal([&] { updateSubject(ctx, "m-maths", input("eps")); }), "Cette matière existe déjà.");
    SubjectInput maths = input(" Maths ", "M");
    maths.singleGrade = true;
    maths.order = 0;
    // Creating and updating both give the notice "enregistrée", while the audit summary for an
    // update says "modifiée".
    EXPECT_EQ(updateSubject(ctx, "m-maths", maths).notice, "Matière Maths enregistrée.");
    auto stored = get("subjects", "m-maths").value();
    EXPECT_EQ(stored["singleGrade"], true);
    EXPECT_EQ(stored["order"], 0);
    EXPECT_EQ(summaries("subject.update"), std::vector<std::string> { "Matière Maths modifiée" });
    EXPECT_EQ(summaries("subject.create").size(), 4u);
}

TEST_F(Classes, InPlaceCoefficientSavesOnlyANewValueFromOneToTwenty)
{
    addClass("c7a", "y1", "7e A");
    addSubject("m-maths", "Maths", 0);
    teach("cs1", "c7a", "m-maths", 4);
    // Each entry returns false and leaves the coefficient at 4: values outside 1 to 20, empty or
    // non-numeric text, decimals, negatives, "012", and "4", which equals the current value.
    for (const char* entered : { "25", "0", "", "abc", "1.5", "-3", "012", "4" }) {
        EXPECT_FALSE(updateCoefficient(ctx, "cs1", entered)) << entered;
        EXPECT_EQ(get("classSubjects", "cs1").value()["coefficient"], 4) << entered;
    }
    EXPECT_TRUE(updateCoefficient(ctx, "cs1", "12"));
    EXPECT_EQ(get("classSubjects", "cs1").value()["coefficient"], 12);
    // The audit summary records the old and new coefficient.
    EXPECT_EQ(summaries("class.subject_update"), std::vector<std::string> { "Maths (7e A) : coefficient 4 → 12" });
    EXPECT_TRUE(updateCoefficient(ctx, "cs1", "20"));
    // 20 is accepted as the upper bound, and "01" is accepted and stored as 1.
    EXPECT_TRUE(updateCoefficient(ctx, "cs1", "01"));
    EXPECT_EQ(get("classSubjects", "cs1").value()["coefficient"], 1);
}

TEST_F(Classes, AddingASubjectToAClass)
{
    addClass("c7a", "y1", "7e A");
    addSubject("m-maths", "Maths", 0);
    addSubject("m-fr", "Français", 1);
    teach("cs1", "c7a", "m-fr", 3);
    struct Case {
        const char* subjectId;
        std::int64_t coefficient;
        std::optional<std::string> teacherId;
        const char* expected;
    };
    // An empty and an unknown subject id give the same message; 0 and 21 fall just outside the
    // range; Français is already taught in the class; Bah is inactive.
    const Case cases[] = {
        { "", 2, std::nullopt, "Choisissez une matière." },
        { "m-absente", 2, std::nullopt, "Choisissez une matière." },
        { "m-maths", 0, std::nullopt, "Le coefficient doit être un entier entre 1 et 20." },
        { "m-maths", 21, std::nullopt, "Le coefficient doit être un entier entre 1 et 20." },
        { "m-fr", 2, std::nullopt, "Cette matière est déjà enseignée dans cette classe." },
        { "m-maths", 2, "u-bah", "Choisissez un enseignant actif." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { addClassSubject(ctx, "c7a", c.subjectId, c.coefficient, c.teacherId); }), c.expected)
            << c.subjectId << " " << c.coefficient;

    EXPECT_EQ(addClassSubject(ctx, "c7a", "m-maths", 4, "u-sylla"), "Maths ajoutée à 7e A.");
    auto rows = [&] {
        ReadTx read(*school.store);
        return classSubjectsOf(read, "c7a");
    }();
    // Rows come in subject order, so Maths (order 0) precedes the Français row (order 1) that was
    // added first.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].subject.name, "Maths");
    EXPECT_EQ(rows[0].classSubject.coefficient, 4);
    EXPECT_EQ(rows[0].classSubject.teacherId, "u-sylla");
    // The audit summary adds the coefficient, which the notice leaves out.
    EXPECT_EQ(summaries("class.subject_add"), std::vector<std::string> { "Maths ajoutée à 7e A (coef. 4)" });
}

TEST_F(Classes, TeacherOfAClassSubject)
{
    addClass("c7a", "y1", "7e A");
    addSubject("m-maths", "Maths", 0);
    teach("cs1", "c7a", "m-maths", 4, "u-bah");
    EXPECT_EQ(setClassSubjectTeacher(ctx, "cs1", "u-bah"), "Maths (7e A) : enseignant Mme Bah.")
        << "the current teacher stays offered once inactive";
    // The teacher is shown as civility plus last name, "SYLLA" becoming "Sylla".
    EXPECT_EQ(setClassSubjectTeacher(ctx, "cs1", "u-sylla"), "Maths (7e A) : enseignant M. Sylla.");
    EXPECT_EQ(refusal([&] { setClassSubjectTeacher(ctx, "cs1", "u-bah"); }), "Choisissez un enseignant actif.");
    // An empty teacher id clears the teacher, shown as "—", and removes the field.
    EXPECT_EQ(setClassSubjectTeacher(ctx, "cs1", std::string()), "Maths (7e A) : enseignant —.");
    EXPECT_FALSE(get("classSubjects", "cs1").value().contains("teacherId"));
    // Three entries, since keeping Bah also wrote one; they appear in sorted order, not in call
    // order.
    EXPECT_EQ(summaries("class.subject_update"),
        (std::vector<std::string> { "Maths (7e A) : enseignant M. Sylla", "Maths (7e A) : enseignant Mme Bah",
            "Maths (7e A) : enseignant —" }));
}

TEST_F(Classes, ClassDeletionRefusals)
{
    struct Case {
        const char* what;
        std::function<void(ClassesSchool&)> seed;
        const char* expected;
    };
    // The same message ends the last three cases, where the class holds no current records but has
    // a past.
    const char* history
        = "Cette classe a un historique (anciens élèves, paiements ou présences) : archivez-la plutôt que de la "
          "supprimer.";
    // The first two cases count students of every status, archived ones included, and the class's
    // evaluations; the last three rely on past membership, an absence or a roll call.
    const Case cases[] = {
        { "an archived student",
            [](ClassesSchool& t) {
                t.write("students", { { "id", "s1" }, { "classId", "c7a" }, { "status", "archive" } });
            },
            "Impossible de supprimer 7e A : la classe contient 1 élève(s) et 0 évaluation(s)." },
        { "students and evaluations",
            [](ClassesSchool& t) {
                t.write("students", { { "id", "s1" }, { "classId", "c7a" }, { "status", "inscrit" } });
                t.write("students", { { "id", "s2" }, { "classId", "c7a" }, { "status", "transfere" } });
                t.write("evaluations", { { "id", "e1" }, { "classId", "c7a" }, { "subjectId", "m" } });
            },
            "Impossible de supprimer 7e A : la classe contient 2 élève(s) et 1 évaluation(s)." },
        { "a former student",
            [](ClassesSchool& t) {
                // s1 now belongs to c8a and names c7a only among its past classes.
                t.write("students", { { "id", "s1" }, { "classId", "c8a" }, { "pastClassIds", { "c6a", "c7a" } } });
            },
            history },
        { "an absence",
            [](ClassesSchool& t) {
                t.write("attendance", { { "id", "a1" }, { "studentId", "s9" }, { "classId", "c7a" } });
            },
            history },
        { "a roll call without absence",
            [](ClassesSchool& t) {
                // A roll call session alone blocks the deletion, even with no absence recorded.
                t.write("attendanceSessions", { { "id", "c7a:2026-03-09:matin" }, { "classId", "c7a" } });
            },
            history },
    };
    for (const auto& c : cases) {
        // Each case gets its own school so the seeded records of one case do not reach the next;
        // the fixture's school is unused here.
        ClassesSchool t;
        t.addClass("c7a", "y1", "7e A");
        t.addClass("c7b", "y1", "7e B");
        // An attendance record of another class, present in every case, must not block deleting
        // c7a.
        t.write("attendance", { { "id", "a-other" }, { "classId", "c7b" } });
        c.seed(t);
        EXPECT_EQ(refusal([&] { deleteClass(t.ctx, "c7a"); }), c.expected) << c.what;
        // A refused deletion leaves the class in place.
        EXPECT_TRUE(t.get("classes", "c7a").has_value()) << c.what;
    }
}

TEST_F(Classes, DeletingAClassRemovesItsSubjectsAndFeesTogether)
{
    addClass("c7a", "y1", "7e A");
    addClass("c7b", "y1", "7e B");
    addSubject("m-maths", "Maths", 0);
    teach("cs1", "c7a", "m-maths", 4);
    teach("cs2", "c7b", "m-maths", 4);
    write("feeSchedules", { { "id", "f1" }, { "yearId", "y1" }, { "classId", "c7a" }, { "tranches", Json::array() } });
    write("feeSchedules", { { "id", "f2" }, { "yearId", "y1" }, { "classId", "c7b" }, { "tranches", Json::array() } });

    // The guard throws when fee schedules are written, after the class subjects have been deleted;
    // the checks below show the whole deletion is undone.
    school.store->setWriteGuard("panne", [](std::string_view table, const std::vector<std::string>&) {
        if (table == "feeSchedules")
            throw StorageError("Écriture impossible.");
    });
    EXPECT_EQ(refusal([&] { deleteClass(ctx, "c7a"); }), "Écriture impossible.");
    EXPECT_TRUE(get("classSubjects", "cs1").has_value()) << "the class subject deleted first is back";
    EXPECT_TRUE(get("feeSchedules", "f1").has_value());
    EXPECT_TRUE(get("classes", "c7a").has_value());
    EXPECT_EQ(summaries("class.delete"), std::vector<std::string> {});
    // Passing nullptr removes the guard named "panne".
    school.store->setWriteGuard("panne", nullptr);

    EXPECT_EQ(deleteClass(ctx, "c7a"), "Classe 7e A supprimée.");
    EXPECT_FALSE(get("classes", "c7a").has_value());
    EXPECT_FALSE(get("classSubjects", "cs1").has_value());
    EXPECT_FALSE(get("feeSchedules", "f1").has_value());
    EXPECT_TRUE(get("classSubjects", "cs2").has_value());
    EXPECT_TRUE(get("feeSchedules", "f2").has_value());
    EXPECT_EQ(summaries("class.delete"), std::vector<std::string> { "Classe 7e A supprimée" });
    ReadTx read(*school.store);
    // Each deleted record leaves exactly one outbox entry keyed by table and key, so the failed
    // attempt above added none.
    for (const auto& [table, key] :
        { std::pair { "classes", "c7a" }, { "classSubjects", "cs1" }, { "feeSchedules", "f1" } })
        EXPECT_EQ(read.whereTuple("outbox", { "table", "key" }, { table, key }).size(), 1u) << table;
}

TEST_F(Classes, SubjectAndClassSubjectDeletion)
{
    addClass("c7a", "y0", "7e A");
    addSubject("m-maths", "Maths", 0);
    addSubject("m-latin", "Latin", 1);
    teach("cs1", "c7a", "m-maths", 4);
    write("evaluations", { { "id", "e1" }, { "classId", "c7a" }, { "subjectId", "m-maths" } });
    write("evaluations", { { "id", "e2" }, { "classId", "c7a" }, { "subjectId", "m-maths" } });

    EXPECT_EQ(refusal([&] { deleteSubject(ctx, "m-maths"); }),
        "Impossible de supprimer Maths : la matière est enseignée dans au moins une classe.")
        << "a class of a past year counts";
    EXPECT_EQ(deleteSubject(ctx, "m-latin"), "Matière Latin supprimée.");
    EXPECT_FALSE(get("subjects", "m-latin").has_value());
    EXPECT_EQ(summaries("subject.delete"), std::vector<std::string> { "Matière Latin supprimée" });

    // Both evaluations match the class and the subject of cs1.
    EXPECT_EQ(refusal([&] { removeClassSubject(ctx, "cs1"); }),
        "Impossible de retirer cette matière : 2 évaluation(s) existent déjà pour cette classe.");
    // Moving one evaluation to another subject and the other to another class leaves none that
    // count.
    updateRecord(ctx, "evaluations", "e1", Json { { "subjectId", "m-autre" } });
    updateRecord(ctx, "evaluations", "e2", Json { { "classId", "c-autre" } });
    EXPECT_EQ(removeClassSubject(ctx, "cs1"), "Maths retirée de 7e A.")
        << "evaluations of another subject or another class do not count";
    EXPECT_FALSE(get("classSubjects", "cs1").has_value());
    EXPECT_EQ(summaries("class.subject_remove"), std::vector<std::string> { "Maths retirée de 7e A" });
}

TEST_F(Classes, OnlyPedagogyEditorsChangeClassesAndSubjects)
{
    addClass("c7a", "y1", "7e A");
    addSubject("m-maths", "Maths", 0);
    addSubject("m-fr", "Français", 1);
    teach("cs1", "c7a", "m-maths", 4);
    // Every operation of this file that changes data, each run below under three roles without
    // rights; all are refused with the same message, and the checks after the loop show nothing
    // changed.
    const std::vector<std::pair<const char*, std::function<void(Context&)>>> operations {
        { "create class", [](Context& c) { createClass(c, "y1", classInput("8e A")); } },
        { "update class", [](Context& c) { updateClass(c, "c7a", classInput("7e Z")); } },
        { "main teacher", [](Context& c) { setMainTeacher(c, "c7a", "u-sylla"); } },
        { "delete class", [](Context& c) { deleteClass(c, "c7a"); } },
        { "create subject",
            [](Context& c) {
                createSubject(c, SubjectInput { "Latin", "", 1, false });
            } },
        { "update subject",
            [](Context& c) {
                updateSubject(c, "m-maths", SubjectInput { "Algèbre", "", 1, false });
            } },
        { "delete subject", [](Context& c) { deleteSubject(c, "m-fr"); } },
        { "add class subject", [](Context& c) { addClassSubject(c, "c7a", "m-fr", 2, std::nullopt); } },
        { "coefficient", [](Context& c) { updateCoefficient(c, "cs1", "9"); } },
        { "teacher", [](Context& c) { setClassSubjectTeacher(c, "cs1", "u-sylla"); } },
        { "remove class subject", [](Context& c) { removeClassSubject(c, "cs1"); } },
    };
    for (const char* role : { "comptable", "enseignant", "surveillant" }) {
        auto other = school.context("u-x", "X", role);
        for (const auto& [what, operation] : operations)
            EXPECT_EQ(refusal([&] { operation(other); }), "Vous n'avez pas les droits pour cette action.")
                << role << " " << what;
    }
    auto classes = get("classes", "c7a").value();
    EXPECT_EQ(classes["name"], "7e A");
    EXPECT_FALSE(classes.contains("mainTeacherId"));
    EXPECT_EQ(get("classSubjects", "cs1").value()["coefficient"], 4);
    EXPECT_TRUE(get("subjects", "m-fr").has_value());
}

TEST_F(Classes, ListsInDisplayOrder)
{
    // Classes sort by order, then by name with accents read as their base letter, so "Éb" falls
    // between "Ea" and "Fa"; c-old belongs to y0 and is left out.
    addClass("c-f", "y1", "Fa", "college", 1);
    addClass("c-eb", "y1", "Éb", "college", 1);
    addClass("c-ea", "y1", "Ea", "college", 1);
    addClass("c-z", "y1", "Zz", "college", 0);
    addClass("c-old", "y0", "Aa", "college", 0);
    addSubject("m-b", "Physique", 2);
    addSubject("m-a", "Anglais", 0);
    addSubject("m-c", "Chimie", 1);
    teach("cs-b", "c-z", "m-b", 1);
    teach("cs-a", "c-z", "m-a", 1);
    // A class subject pointing at a missing subject is left out of the listing.
    teach("cs-gone", "c-z", "m-absente", 1);

    ReadTx read(*school.store);
    std::vector<std::string> names;
    for (const auto& c : classesOfYear(read, "y1"))
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string> { "Zz", "Ea", "Éb", "Fa" }));
    names.clear();
    for (const auto& s : subjectsInOrder(read))
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string> { "Anglais", "Chimie", "Physique" }));
    names.clear();
    for (const auto& row : classSubjectsOf(read, "c-z"))
        names.push_back(row.classSubject.id);
    EXPECT_EQ(names, (std::vector<std::string> { "cs-a", "cs-b" }));
    EXPECT_EQ(defaultClassOrder(read, "y1"), 5);
    EXPECT_EQ(defaultSubjectOrder(read), 4);
}

TEST_F(Classes, MyClassesShowsTheTeachersOwnClassesOfTheYear)
{
    // A null subject label means the teacher has no label of their own, so the role description
    // comes from the subjects taught.
    updateRecord(ctx, "users", "u-sylla", Json { { "subjectLabel", nullptr } });
    addClass("c10a", "y1", "10e A", "college", 3);
    addClass("c9b", "y1", "9e B", "college", 2);
    addClass("c9c", "y1", "9e C", "college", 1);
    addClass("c9z", "y1", "9e Z", "college", 0);
    // Same name as 9e B but in the past year, taught by Sylla, and not listed.
    addClass("c-old", "y0", "9e B", "college", 0);
    updateRecord(ctx, "classes", "c10a", Json { { "mainTeacherId", "u-sylla" }, { "room", "Salle 4" } });
    // Archived classes are not listed even when Sylla is their main teacher.
    updateRecord(ctx, "classes", "c9z", Json { { "mainTeacherId", "u-sylla" }, { "archived", true } });
    addSubject("m-maths", "Mathématiques", 0);
    addSubject("m-pc", "Physique", 1);
    teach("cs1", "c9b", "m-maths", 4, "u-sylla");
    teach("cs2", "c9b", "m-pc", 2, "u-sylla");
    teach("cs3", "c10a", "m-maths", 4, "u-bah");
    teach("cs4", "c9c", "m-maths", 4, "u-bah");
    teach("cs5", "c-old", "m-maths", 4, "u-sylla");
    // Of these four students only "inscrit" and "reinscription" are counted, giving "2 élèves" for
    // 9e B.
    for (const auto& [id, status] :
        { std::pair { "s1", "inscrit" }, { "s2", "archive" }, { "s3", "transfere" }, { "s4", "reinscription" } })
        write("students", { { "id", id }, { "classId", "c9b" }, { "status", status } });
    write("students", { { "id", "s5" }, { "classId", "c10a" }, { "status", "inscrit" } });

    ReadTx read(*school.store);
    auto teacher = school.context("u-sylla", "M. Sylla", "enseignant");
    auto page = myClasses(read, teacher.actor, "y1");
    // 9e B is listed through the subjects Sylla teaches there and 10e A as the class he leads; 9e
    // C is taught only by Bah and 9e Z is archived. 9e B comes first because of its lower order.
    ASSERT_EQ(page.classes.size(), 2u);
    const auto& nineB = page.classes[0];
    EXPECT_EQ(nineB.schoolClass.name, "9e B");
    EXPECT_EQ(nineB.cycleText, "Collège");
    EXPECT_EQ(nineB.mainTeacherBadge, "");
    EXPECT_EQ(nineB.studentCountText, "2 élèves");
    EXPECT_EQ(nineB.subjectsText, "Mathématiques, Physique");
    const auto& tenA = page.classes[1];
    EXPECT_EQ(tenA.schoolClass.name, "10e A");
    EXPECT_EQ(tenA.cycleText, "Collège · Salle 4");
    EXPECT_EQ(tenA.mainTeacherBadge, "Professeur principal");
    // The main teacher of a class is shown as teaching all of its subjects.
    EXPECT_EQ(tenA.subjectsText, "Toutes les matières");
    // Two counted students in 9e B plus one in 10e A.
    EXPECT_EQ(page.studentTotal, 3);
    EXPECT_EQ(page.classesCaption, "2 salles sous votre responsabilité");
    EXPECT_EQ(page.roleDescription, "Mathématiques, Physique");
    EXPECT_EQ(page.subjectsFigure, "Mathématiques, Physique");
    EXPECT_EQ(page.heading, "M. Ibrahima SYLLA · Mathématiques, Physique · Année 2025–2026");
    EXPECT_TRUE(page.gradesLink);
    EXPECT_TRUE(page.attendanceLink);

    // The page is refused to the default context's actor.
    EXPECT_EQ(refusal([&] { myClasses(read, ctx.actor, "y1"); }), "Vous n'avez pas les droits pour cette action.");
}

TEST_F(Classes, MyClassesRoleDescription)
{
    struct Case {
        const char* what;
        std::vector<std::string> cycles;
        const char* civility;
        const char* subjectLabel;
        const char* expected;
    };
    // A label of the teacher's own comes first; classes all in nursery give a title following the
    // civility; nursery and primary together give the primary title; any other mix falls back to
    // the subject names; no class gives "—".
    const Case cases[] = {
        { "own label first", { "maternelle" }, "M.", "Professeur de musique", "Professeur de musique" },
        { "nursery, man", { "maternelle" }, "M.", "", "Moniteur de maternelle" },
        { "nursery, woman", { "maternelle", "maternelle" }, "Mme", "", "Monitrice de maternelle" },
        { "early cycles", { "maternelle", "primaire" }, "M.", "", "Enseignant du primaire" },
        { "mixed cycles", { "primaire", "college" }, "M.", "", "Anglais" },
        { "no class", {}, "M.", "", "—" },
    };
    for (const auto& c : cases) {
        ClassesSchool t;
        t.addUser("u-t", c.civility, "Awa", "DIALLO", "enseignant", true);
        // An empty label in the case means none is set.
        if (*c.subjectLabel)
            updateRecord(t.ctx, "users", "u-t", Json { { "subjectLabel", c.subjectLabel } });
        t.addSubject("m-en", "Anglais", 0);
        for (std::size_t i = 0; i < c.cycles.size(); ++i) {
            std::string id = "c" + std::to_string(i);
            t.addClass(id, "y1", "Classe " + id, c.cycles[i]);
            t.teach("cs" + id, id, "m-en", 1, "u-t");
        }
        ReadTx read(*t.school.store);
        auto page = myClasses(read, t.school.context("u-t", "Awa", "enseignant").actor, "y1");
        EXPECT_EQ(page.roleDescription, c.expected) << c.what;
    }
}

TEST_F(Classes, RestoringAPastValuePassesTheFormChecks)
{
    addClass("c7a", "y1", "7e A");
    addClass("c7b", "y1", "7e B");
    addSubject("m-maths", "Maths", 0);
    addSubject("m-fr", "Français", 1);
    // Restorers must be registered before history values of these tables can be restored.
    registerClassRestorers();
    EXPECT_TRUE(hasHistoryRestorer("classes"));
    EXPECT_TRUE(hasHistoryRestorer("subjects"));

    // Restored values go through the same checks as the forms, with the same messages.
    EXPECT_EQ(
        refusal([&] { restoreHistoryValue(ctx, "classes", "c7b", "name", " 7E A"); }), "Une classe porte déjà ce nom.");
    EXPECT_EQ(refusal([&] { restoreHistoryValue(ctx, "classes", "c7b", "level", nullptr); }),
        "Le niveau est obligatoire (ex : 7e, Terminale).");
    EXPECT_EQ(refusal([&] { restoreHistoryValue(ctx, "classes", "c7b", "mainTeacherId", "u-bah"); }),
        "Choisissez un enseignant actif.");
    EXPECT_EQ(
        refusal([&] { restoreHistoryValue(ctx, "subjects", "m-fr", "name", "maths"); }), "Cette matière existe déjà.");

    restoreHistoryValue(ctx, "classes", "c7b", "name", "7e C");
    // Restoring an empty short name derives it again from the name, "Français" giving "Franç".
    restoreHistoryValue(ctx, "subjects", "m-fr", "shortName", "");
    EXPECT_EQ(get("classes", "c7b").value()["name"], "7e C");
    EXPECT_EQ(get("subjects", "m-fr").value()["shortName"], "Franç");
    // Only the two accepted restores are audited; the refused ones leave nothing.
    EXPECT_EQ(summaries("history.restore").size(), 2u);
}
