/*
 * Builds the shared school for the student tests: one TestSchool, a Context on it, and seed
 * records written in the constructor. The seed is the "lsm" acronym, the current year y25 and the
 * past year y24, the teacher user u-prof, four classes of which c8x is archived, and a fee
 * schedule for c7a only. The helpers write through saveRecord with ctx and read through a fresh
 * ReadTx each time, so a read sees every write made before it. The student helpers rebuild the
 * search key before every save, so stored keys follow the current rules unless a test bypasses
 * them.
 */
#pragma once

// A school with two years, a few classes and whatever students a test writes, for the student tests.

#include "core/typed.h"
#include "students/students.h"
#include "tests/structure/school_years.h"
#include "tests/support/test_school.h"

#include <algorithm>

namespace moranda::support {

struct StudentsSchool {
    TestSchool school;
    // Initialised from school, which works because school is declared first; swapping the two
    // members would use it before it is built.
    Context ctx = school.context();

    // Today is 2026-03-09: 2025–2026 is the current year.
    StudentsSchool()
    {
        // The acronym is what gives matricules their "LSM-" prefix in the tests.
        saveRecord(ctx, "settings", Json { { "id", "identity" }, { "value", { { "acronym", "lsm" } } } });
        addSchoolYear(ctx, "y25", "2025–2026", 2025, true, { "college" });
        addSchoolYear(ctx, "y24", "2024–2025", 2024, false, { "college" });
        saveRecord(ctx, "users",
            Json { { "id", "u-prof" }, { "login", "o.keita" }, { "civility", "M." }, { "firstName", "Ousmane" },
                { "lastName", "KEÏTA" }, { "role", "enseignant" }, { "active", true } });
        addClass("c7a", "y25", "7e A", 0);
        // c7b is the only class with a main teacher, which is why the teacher actor sees only this
        // class.
        addClass("c7b", "y25", "7e B", 1, "u-prof");
        addClass("c6a", "y24", "6e A", 0);
        addClass("c8x", "y25", "8e A", 2);
        // The archived flag is set on the record read back from the store and saved a second time,
        // not passed to addClass.
        auto archived = getClass("c8x");
        archived.archived = true;
        saveRecord(ctx, archived);
        // 7e A owes 150 000 GNF in the current year; 7e B owes nothing.
        FeeSchedule schedule;
        schedule.id = "fs-7a";
        schedule.yearId = "y25";
        schedule.classId = "c7a";
        // Two tranches of 100000 and 50000 for c7a; c7b has no schedule, so it has no fees to pay.
        schedule.tranches = { { "t1", "Tranche 1", 100000, "2025-10-15", {} }, { "t2", "Tranche 2", 50000, "2026-01-15", {} } };
        saveRecord(ctx, schedule);
    }

    void addClass(const std::string& id, const std::string& yearId, const std::string& name, std::int64_t order,
        const std::string& mainTeacher = {})
    {
        SchoolClass schoolClass;
        schoolClass.id = id;
        schoolClass.yearId = yearId;
        schoolClass.name = name;
        // The level is the text before the first space, so "7e A" gives "7e". A name with no space
        // gives npos, and substr then keeps the whole name.
        schoolClass.level = name.substr(0, name.find(' '));
        schoolClass.cycle = "college";
        schoolClass.order = order;
        if (!mainTeacher.empty())
            schoolClass.mainTeacherId = mainTeacher;
        saveRecord(ctx, schoolClass);
    }

    // Dereferences the result, so the id must be one already saved.
    SchoolClass getClass(const std::string& id)
    {
        ReadTx read(*school.store);
        return *getRecord<SchoolClass>(read, id);
    }

    // A student written as the store holds it, search key included.
    Student addStudent(const std::string& id, const std::string& lastName, const std::string& firstName,
        const std::string& classId, const std::string& status = "inscrit", const std::string& sex = "F")
    {
        Student student;
        student.id = id;
        student.matricule = "LSM-25-" + id;
        student.lastName = lastName;
        student.firstName = firstName;
        student.sex = sex;
        student.classId = classId;
        student.status = Coded<StudentStatus>::fromText(status);
        student.enrolledAt = "2025-10-01";
        student.searchKey = buildSearchKey(student);
        return saveRecord(ctx, student);
    }

    // Takes the record by value, rebuilds its search key from its current fields, then saves it.
    Student save(Student student)
    {
        student.searchKey = buildSearchKey(student);
        return saveRecord(ctx, student);
    }

    std::optional<Student> get(const std::string& id)
    {
        ReadTx read(*school.store);
        return getRecord<Student>(read, id);
    }

    // Every audit entry whose action column equals the given action, for example "student.create".
    std::vector<AuditEntry> audits(const std::string& action)
    {
        ReadTx read(*school.store);
        return findRecords<AuditEntry>(read, "action", action);
    }
};

// One display name per student, in the order given, so tests can compare ordered lists.
inline std::vector<std::string> namesOf(const std::vector<Student>& students)
{
    std::vector<std::string> out;
    for (const auto& student : students)
        out.push_back(displayName(student));
    return out;
}

}
