/*
 * Checks the dashboard figures for a school year against a fixture built on the shared
 * StudentsSchool. The constructor adds a primaire class and an empty lycee class, nine students
 * that differ in class, status, sex and enrolment date, and two accounts. Each test reads the
 * figures for one year inside a read transaction and compares head counts for the whole school,
 * each class and each cycle, along with new enrolments and staff.
 */
#include "core/store.h"
#include "finance/dashboard.h"
#include "tests/students/students_school.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

// The current year 2025–2026 starts on 2025-10-01. Its classes: 7e A and 7e B (college), CP1 A (primaire), 10e A
// (lycee, empty) and the archived 8e A; last year's 6e A.
class Dashboard : public ::testing::Test, public support::StudentsSchool {
protected:
    // s8 sits in last year's class and s9 in the archived class, so both are active but must not
    // be counted; s7 has an empty sex.
    Dashboard()
    {
        addClassOfCycle("ccp", "CP1 A", "primaire", 2);
        addClassOfCycle("c10", "10e A", "lycee", 3);
        add("s1", "c7a", "inscrit", "F", "2025-10-01");
        add("s2", "c7a", "preinscrit", "M", "2025-11-03");
        add("s3", "c7a", "archive", "F", "2025-11-03");
        add("s4", "c7b", "transfere", "M", "2025-11-03");
        add("s5", "c7b", "reinscription", "F", "2025-09-20");
        add("s6", "ccp", "inscrit", "M", "2026-01-10");
        add("s7", "ccp", "inscrit", "", "2025-10-01");
        add("s8", "c6a", "inscrit", "F", "2025-11-03");
        add("s9", "c8x", "inscrit", "M", "2025-11-03");
        addUser("u-sec", "secretaire", true);
        addUser("u-old", "comptable", false);
    }

    // The class is created in year y25, then reloaded so its cycle can be set and saved again,
    // because addClass is given no cycle.
    void addClassOfCycle(const std::string& id, const std::string& name, const std::string& cycle, std::int64_t order)
    {
        addClass(id, "y25", name, order);
        auto schoolClass = getClass(id);
        schoolClass.cycle = cycle;
        saveRecord(ctx, schoolClass);
    }

    // The enrolment date is overwritten after addStudent and saved, because newSinceStart is
    // decided by that date.
    void add(const std::string& id, const std::string& classId, const std::string& status, const std::string& sex,
        const std::string& enrolledAt)
    {
        Student student = addStudent(id, "DIALLO", "Awa " + id, classId, status, sex);
        student.enrolledAt = enrolledAt;
        save(student);
    }

    // Staff figures read the role and active flag of these raw user records.
    void addUser(const std::string& id, const std::string& role, bool active)
    {
        saveRecord(ctx, "users",
            Json { { "id", id }, { "login", id }, { "civility", "Mme" }, { "firstName", "Awa" }, { "lastName", "SOW" },
                { "role", role }, { "active", active } });
    }

    // The year record is dereferenced without a check, so the year id must exist in the store.
    moranda::DashboardFigures figures(const std::string& yearId = "y25")
    {
        ReadTx read(*school.store);
        return dashboardFigures(read, *getRecord<SchoolYear>(read, yearId));
    }
};

struct Expected {
    std::string what;
    HeadCount actual;
    std::int64_t total, girls, boys;
};

std::vector<std::string> classNames(const std::vector<ClassHeadCount>& classes)
{
    std::vector<std::string> names;
    for (const auto& row : classes)
        names.push_back(row.schoolClass.name);
    return names;
}

}

// Worked total: 7e A keeps s1 and s2, 7e B keeps the re-enrolling s5, and CP1 A keeps s6 and s7,
// which gives 5. Girls are s1 and s5, boys are s2 and s6, and s7 counts in neither.
TEST_F(Dashboard, CountsTheActiveStudentsOfTheYearsOpenClassesBySexCycleAndClass)
{
    auto result = figures();
    ASSERT_EQ(result.classes.size(), 4u);
    ASSERT_EQ(result.cycles.size(), 3u);
    // Archived and transferred students, last year's class and the archived class are left out; a student of
    // unknown sex counts in the totals only.
    std::vector<Expected> table {
        { "school", result.students, 5, 2, 2 },
        { "7e A", result.classes[0].count, 2, 1, 1 },
        { "7e B", result.classes[1].count, 1, 1, 0 },
        { "CP1 A", result.classes[2].count, 2, 0, 1 },
        { "10e A", result.classes[3].count, 0, 0, 0 },
        { "primaire", result.cycles[0].count, 2, 0, 1 },
        { "college", result.cycles[1].count, 3, 2, 1 },
        { "lycee", result.cycles[2].count, 0, 0, 0 },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.actual.total, row.total);
        EXPECT_EQ(row.actual.girls, row.girls);
        EXPECT_EQ(row.actual.boys, row.boys);
    }
    EXPECT_EQ(classNames(result.classes), (std::vector<std::string> { "7e A", "7e B", "CP1 A", "10e A" }));
    EXPECT_EQ(result.cycles[0].cycle, "primaire");
    // A cycle lists its own classes in the same order as the school-wide class list.
    EXPECT_EQ(classNames(result.cycles[1].classes), (std::vector<std::string> { "7e A", "7e B" }));
    EXPECT_EQ(result.cycles[2].cycle, "lycee");
}

TEST_F(Dashboard, NewEnrolmentsAreThoseAfterTheFirstDayOfTheYear)
{
    // s2 (3 November) and s6 (10 January) count; s1 enrolled on the first day and s5 before it do not, nor
    // do the left-out students enrolled in November.
    EXPECT_EQ(figures().newSinceStart, 2);
}

// Only u-sec is both active and added here, and it is a secretaire, so the second active account
// and the one teacher come from StudentsSchool.
TEST_F(Dashboard, StaffCountsActiveAccountsTeachersAmongThemAndSwitchedOffOnes)
{
    auto staff = figures().staff;
    EXPECT_EQ(staff.active, 2);
    EXPECT_EQ(staff.teachers, 1);
    EXPECT_EQ(staff.inactive, 1);
}

TEST_F(Dashboard, AYearWithoutClassesHasNoFigureButTheStaff)
{
    support::addSchoolYear(ctx, "y26", "2026–2027", 2026, false, { "college" });
    auto result = figures("y26");
    EXPECT_TRUE(result.classes.empty());
    EXPECT_TRUE(result.cycles.empty());
    EXPECT_EQ(result.students.total, 0);
    EXPECT_EQ(result.newSinceStart, 0);
    // Staff figures do not depend on the year, so they stay filled even when the year has no
    // classes.
    EXPECT_EQ(result.staff.active, 2);
}

TEST_F(Dashboard, ACycleUnknownToTheCatalogueComesAfterTheOthers)
{
    // Order 0 is the lowest class order, yet the uncatalogued cycle is still expected after the
    // catalogued ones.
    addClassOfCycle("cx", "Atelier", "atelier", 0);
    add("sx", "cx", "inscrit", "F", "2025-10-01");
    auto result = figures();
    ASSERT_EQ(result.cycles.size(), 4u);
    EXPECT_EQ(result.cycles.back().cycle, "atelier");
    EXPECT_EQ(result.cycles.back().count.girls, 1);
    EXPECT_EQ(result.cycles.front().cycle, "primaire");
}
