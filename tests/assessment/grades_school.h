/*
 * Builds the grade tests' fixture at construction: each add helper below writes one record through
 * saveRecord under the director's context, so the year, users, classes, subjects, class-subject
 * links and students are stored before any test body runs. The read helpers each open their own
 * ReadTx on the shared school store and return what tests assert on: an evaluation, its marks by
 * student, its audit entries, or whether the outbox holds a row. create and closeTerm both act on
 * the one fixed term id, and markOf and codeOf build the two shapes of GradeValue, a mark in
 * hundredths or a letter code.
 */
#pragma once

// A school of the current year for the grade tests: two classes of the college, a teacher assigned to
// mathematics in 7e A, another to mathematics in 7e B, philosophy as a single-grade subject, three students in
// 7e A and one in 7e B. Today is 2026-03-09, in the second trimester.

#include "assessment/evaluations.h"
#include "core/typed.h"
#include "students/students.h"
#include "tests/structure/school_years.h"
#include "tests/support/test_school.h"

#include <map>
#include <set>

namespace moranda::support {

struct GradesSchool {
    TestSchool school;
    // Members initialise in declaration order, so school must stay declared above these contexts
    // that are built from it.
    Context director = school.context("u-dir", "M. Diallo", "directeur");
    Context teacher = school.context("u-prof", "M. Keïta", "enseignant");
    Context otherTeacher = school.context("u-prof2", "Mme Camara", "enseignant");
    Context secretary = school.context("u-sec", "Mme Bah", "secretaire");
    // Both create and closeTerm use this id; closeTerm dereferences the lookup without a check, so
    // a term with this id must already be stored.
    std::string term = "y25:trimestre:2";

    GradesSchool()
    {
        // Runs before the classes so the year "y25" that every class points to through yearId is
        // already stored.
        addSchoolYear(director, "y25", "2025–2026", 2025, true, { "college" }, { { "college", TermKind::Trimestre } });
        // These two users back the teacher ids that addClassSubject attaches below.
        addUser("u-prof", "KEÏTA", "Ousmane");
        addUser("u-prof2", "CAMARA", "Fanta");
        addClass("c7a", "7e A", 0);
        addClass("c7b", "7e B", 1);
        addSubject("maths", "Mathématiques", 1, false);
        addSubject("philo", "Philosophie", 2, true);
        addClassSubject("c7a", "maths", "u-prof");
        addClassSubject("c7a", "philo", "u-prof2");
        // The second teacher holds both philosophy in 7e A and mathematics in 7e B.
        addClassSubject("c7b", "maths", "u-prof2");
        addStudent("s1", "SOW", "Awa", "c7a");
        addStudent("s2", "BAH", "Mamadou", "c7a");
        addStudent("s3", "DIALLO", "Aïssatou", "c7a");
        addStudent("s9", "CAMARA", "Ibrahima", "c7b");
    }

    void addUser(const std::string& id, const std::string& lastName, const std::string& firstName)
    {
        // Written as raw Json into "users"; role and civility are fixed whatever the name.
        saveRecord(director, "users",
            Json { { "id", id }, { "login", id }, { "civility", "M." }, { "firstName", firstName },
                { "lastName", lastName }, { "role", "enseignant" }, { "active", true } });
    }

    void addClass(const std::string& id, const std::string& name, std::int64_t order)
    {
        SchoolClass schoolClass;
        schoolClass.id = id;
        schoolClass.yearId = "y25";
        schoolClass.name = name;
        schoolClass.level = "7e";
        schoolClass.cycle = "college";
        schoolClass.order = order;
        saveRecord(director, schoolClass);
    }

    void addSubject(const std::string& id, const std::string& name, std::int64_t order, bool single)
    {
        Subject subject;
        subject.id = id;
        subject.name = name;
        // Takes the first four bytes, giving "Math" and "Phil" for the two subjects here.
        subject.shortName = name.substr(0, 4);
        subject.order = order;
        // Only set when requested, so a non-single subject keeps the type's default.
        if (single)
            subject.singleGrade = true;
        saveRecord(director, subject);
    }

    void addClassSubject(const std::string& classId, const std::string& subjectId, const std::string& teacherId)
    {
        ClassSubject row;
        // The id joins class and subject, e.g. "c7a:maths"; every link gets coefficient 3.
        row.id = classId + ":" + subjectId;
        row.classId = classId;
        row.subjectId = subjectId;
        row.coefficient = 3;
        row.teacherId = teacherId;
        saveRecord(director, row);
    }

    void addStudent(const std::string& id, const std::string& lastName, const std::string& firstName,
        const std::string& classId)
    {
        Student student;
        student.id = id;
        // e.g. "LSM-25-s1" for student s1.
        student.matricule = "LSM-25-" + id;
        student.lastName = lastName;
        student.firstName = firstName;
        student.sex = "F";
        student.classId = classId;
        student.status = StudentStatus::Inscrit;
        student.enrolledAt = "2025-10-01";
        // Computed last because it is built from the names already set on the student.
        student.searchKey = buildSearchKey(student);
        saveRecord(director, student);
    }

    Evaluation create(Context& ctx, const std::string& kind, const std::string& classId = "c7a",
        const std::string& subjectId = "maths", const std::string& scale = "20")
    {
        // Every evaluation here is dated 2026-03-02 in the fixture's term; by default it is
        // mathematics in 7e A on a scale of 20.
        return createEvaluation(ctx, { classId, subjectId, term, kind, "2026-03-02", scale });
    }

    void closeTerm()
    {
        ReadTx read(*school.store);
        auto stored = *getRecord<Term>(read, term);
        stored.closed = true;
        saveRecord(director, stored);
    }

    std::map<std::string, GradeValue> marks(const std::string& evaluationId)
    {
        ReadTx read(*school.store);
        std::map<std::string, GradeValue> out;
        // Keyed by student, so the result holds at most one grade per student.
        for (const auto& grade : gradesOf(read, evaluationId))
            out[grade.studentId] = gradeValueOf(grade);
        return out;
    }

    Evaluation evaluation(const std::string& id)
    {
        ReadTx read(*school.store);
        return *getRecord<Evaluation>(read, id);
    }

    // The audit entries of an evaluation as (action, summary), in no particular order.
    std::multiset<std::pair<std::string, std::string>> audits(const std::string& evaluationId)
    {
        ReadTx read(*school.store);
        std::multiset<std::pair<std::string, std::string>> out;
        for (const auto& entry : findRecords<AuditEntry>(read, "entityId", evaluationId))
            out.emplace(entry.action, entry.summary);
        return out;
    }

    bool outboxHolds(const std::string& table, const std::string& key)
    {
        ReadTx read(*school.store);
        // Matches rows on both the table and key columns at once.
        return !read.whereTuple("outbox", { "table", "key" }, { table, key }).empty();
    }
};

// Marks are in hundredths: markOf(1250) is 12,5.
inline GradeValue markOf(std::int64_t hundredths) { return { hundredths, std::nullopt }; }
inline GradeValue codeOf(const char* letter) { return { std::nullopt, std::string(letter) }; }

}
