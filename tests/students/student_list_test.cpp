/*
 * Checks the student list page: rows are read for a school year and an actor through studentRows,
 * then filtered, counted, sorted and paged by filterRows, passesFilters, filterCounts, sortRows
 * and shownRows. The StudentList fixture writes six students and each test starts from rows(),
 * which reads year y25 as the fixture's actor. idsOf keeps the order of the rows for the sorting
 * checks, while sortedIds turns a result into a set for the filtering checks. With no status
 * filter set, archived rows are left out, so a4 only appears when Archive is chosen or a dimension
 * is counted without the status filter.
 */
#include "core/store.h"
#include "students/student_list.h"
#include "students/students.h"
#include "tests/students/students_school.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

using Ids = std::vector<std::string>;

// Four students of the current year, one of them archived, and two the list never shows: one of last
// year's class and one of an archived class.
class StudentList : public ::testing::Test, public support::StudentsSchool {
protected:
    // The matricules and enrolment dates are chosen so that sorting by name, matricule, class and
    // enrolment date each give a different order. Only a1 has a photo. a5 belongs to c6a of year
    // y24 and a6 to the archived class c8x, so neither appears in the y25 rows.
    StudentList()
    {
        add("a1", "DIALLO", "Mamadou", "c7a", "inscrit", "M", "LSM-25-0003", "2025-10-01", "p1");
        add("a2", "ÉCOUTE", "Awa", "c7a", "preinscrit", "F", "LSM-25-0001", "2025-09-15");
        add("a3", "EAU", "Binta", "c7b", "inscrit", "F", "LSM-25-0002", "2025-10-01");
        add("a4", "FANTA", "Ali", "c7b", "archive", "M", "LSM-25-0004", "2025-10-01");
        add("a5", "BAH", "Awa", "c6a", "inscrit", "F", "LSM-24-0001", "2024-10-01");
        add("a6", "SOW", "Kadiatou", "c8x", "inscrit", "F", "LSM-25-0005", "2025-10-01");
    }

    // addStudent saves the record with its default matricule and key. The second save through
    // save() rebuilds the search key, so a search by matricule finds the matricule set here and
    // not the default one.
    void add(const std::string& id, const std::string& lastName, const std::string& firstName,
        const std::string& classId, const std::string& status, const std::string& sex, const std::string& matricule,
        const std::string& enrolledAt, const std::string& photoId = {})
    {
        Student student = addStudent(id, lastName, firstName, classId, status, sex);
        student.matricule = matricule;
        student.enrolledAt = enrolledAt;
        if (!photoId.empty())
            student.photoId = photoId;
        save(student);
    }

    // A fresh read transaction on every call, so the rows include whatever the test added just
    // before, as in the class-ordering test.
    std::vector<StudentRow> rows(const Actor& actor, const std::string& yearId = "y25")
    {
        ReadTx read(*school.store);
        return studentRows(read, actor, yearId);
    }

    std::vector<StudentRow> rows() { return rows(ctx.actor); }
};

// Keeps the row order; used where the order itself is under test.
Ids idsOf(const std::vector<StudentRow>& rows)
{
    Ids out;
    for (const auto& row : rows)
        out.push_back(row.student.id);
    return out;
}

// Sorts the ids so that a filter result is compared as a set, whatever order filterRows leaves.
Ids sortedIds(const std::vector<StudentRow>& rows)
{
    Ids out = idsOf(rows);
    std::sort(out.begin(), out.end());
    return out;
}

}

// c7a is the class with order 0. The display name puts the upper-case last name first. The teacher
// actor u-prof only gets c7b, the class whose main teacher it is, and that includes the archived
// a4. Year y23 has no class, so it gives no rows.
TEST_F(StudentList, RowsAreTheStudentsOfTheClassesOfferedInTheYear)
{
    auto all = rows();
    EXPECT_EQ(sortedIds(all), (Ids { "a1", "a2", "a3", "a4" }));
    const auto& diallo = *std::find_if(all.begin(), all.end(), [](const StudentRow& r) { return r.student.id == "a1"; });
    EXPECT_EQ(diallo.className, "7e A");
    EXPECT_EQ(diallo.classOrder, 0);
    EXPECT_EQ(diallo.displayName, "DIALLO Mamadou");

    EXPECT_EQ(sortedIds(rows(Actor { "u-prof", "M. Keïta", "enseignant" })), (Ids { "a3", "a4" }));
    EXPECT_EQ(sortedIds(rows(ctx.actor, "y24")), (Ids { "a5" }));
    EXPECT_TRUE(rows(ctx.actor, "y23").empty());
}

// Designated initialisers set only the filters under test. An empty StudentFilters hides archived
// rows, a blank query counts as no query, and several filters combine with AND. The query is
// matched after accent and spelling folding, against names and against the matricule.
TEST_F(StudentList, FiltersCombine)
{
    struct Case {
        const char* what;
        StudentFilters filters;
        Ids expected;
    };
    // a4 is the only archived student. It is found neither by class c7b nor by the query "fanta"
    // until the status Archive is chosen.
    const Case cases[] = {
        { "nothing set leaves the archived out", {}, { "a1", "a2", "a3" } },
        { "archived", { .status = StudentStatus::Archive }, { "a4" } },
        { "pre-registered", { .status = StudentStatus::Preinscrit }, { "a2" } },
        { "class", { .classId = "c7b" }, { "a3" } },
        { "girls", { .sex = "F" }, { "a2", "a3" } },
        { "with photo", { .photo = "avec" }, { "a1" } },
        { "without photo", { .photo = "sans" }, { "a2", "a3" } },
        { "search without accents", { .query = "ecoute" }, { "a2" } },
        { "search by spelling", { .query = "dialo mamadu" }, { "a1" } },
        { "search by matricule", { .query = "LSM-25-0002" }, { "a3" } },
        { "blank search", { .query = "   " }, { "a1", "a2", "a3" } },
        { "class and sex", { .classId = "c7a", .sex = "F" }, { "a2" } },
        { "an archived student is not found without the status", { .query = "fanta" }, {} },
        { "but is with it", { .query = "fanta", .status = StudentStatus::Archive }, { "a4" } },
    };
    auto all = rows();
    for (const auto& c : cases)
        EXPECT_EQ(sortedIds(filterRows(all, c.filters)), c.expected) << c.what;
}

// The third argument names a filter dimension to leave out of the check. a4 (class c7b, archived)
// fails on class even when status is skipped, and fails on status even when class is skipped. Only
// once the class filter is cleared does skipping status let it through.
TEST_F(StudentList, AnIgnoredDimensionLetsTheRowThrough)
{
    auto all = rows();
    const auto& archived = *std::find_if(all.begin(), all.end(), [](const StudentRow& r) { return r.student.id == "a4"; });
    StudentFilters filters { .classId = "c7a", .status = StudentStatus::Inscrit };
    EXPECT_FALSE(passesFilters(archived, filters));
    EXPECT_FALSE(passesFilters(archived, filters, FilterDimension::Status));
    EXPECT_FALSE(passesFilters(archived, filters, FilterDimension::Class));
    filters.classId.clear();
    EXPECT_TRUE(passesFilters(archived, filters, FilterDimension::Status));
}

// Each dimension's counts apply every filter except that dimension's own, and an option with no
// row is absent from the map. Girls: ignoring sex leaves the unarchived a1 (M), a2 and a3 (F), so
// F 2 and M 1.
TEST_F(StudentList, EachOptionIsCountedWithTheOtherFiltersApplied)
{
    using Counts = std::map<std::string, std::int64_t>;
    auto all = rows();
    auto girls = filterCounts(all, { .sex = "F" });
    EXPECT_EQ(girls.classes, (Counts { { "c7a", 1 }, { "c7b", 1 } }));
    EXPECT_EQ(girls.statuses, (Counts { { "inscrit", 1 }, { "preinscrit", 1 } }));
    EXPECT_EQ(girls.sexes, (Counts { { "F", 2 }, { "M", 1 } }));
    EXPECT_EQ(girls.photos, (Counts { { "sans", 2 } }));

    // With class c7b, the class counts ignore the class filter: a1 and a2 give c7a 2, and a3 gives
    // c7b 1. The status counts ignore the default status filter, so the archived a4 appears there.
    // The sex counts keep that filter, so only a3 is counted.
    auto secondClass = filterCounts(all, { .classId = "c7b" });
    EXPECT_EQ(secondClass.classes, (Counts { { "c7a", 2 }, { "c7b", 1 } }));
    EXPECT_EQ(secondClass.statuses, (Counts { { "archive", 1 }, { "inscrit", 1 } }));
    EXPECT_EQ(secondClass.sexes, (Counts { { "F", 1 } }));

    // Status counts here run over all four rows, archived included. Class and photo counts only
    // see a4, which is in c7b and has no photo.
    auto archived = filterCounts(all, { .status = StudentStatus::Archive });
    EXPECT_EQ(archived.classes, (Counts { { "c7b", 1 } }));
    EXPECT_EQ(archived.statuses, (Counts { { "archive", 1 }, { "inscrit", 2 }, { "preinscrit", 1 } }));
    EXPECT_EQ(archived.photos, (Counts { { "sans", 1 } }));

    auto searched = filterCounts(all, { .query = "awa" });
    EXPECT_EQ(searched.classes, (Counts { { "c7a", 1 } }));
}

// sortRows sorts in place and does not filter, so the archived a4 takes part in every case. Names
// compare without accents, which puts ÉCOUTE (a2) after EAU (a3). For "inscription", a2 enrolled
// earliest and the three that share a date come out in matricule order. The "solde" row expects
// the same order as the name sort.
TEST_F(StudentList, SortingByEachColumn)
{
    struct Case {
        const char* key;
        bool descending;
        Ids expected;
    };
    const Case cases[] = {
        { "eleve", false, { "a1", "a3", "a2", "a4" } },
        { "eleve", true, { "a4", "a2", "a3", "a1" } },
        { "matricule", false, { "a2", "a3", "a1", "a4" } },
        { "classe", false, { "a1", "a2", "a3", "a4" } },
        { "classe", true, { "a4", "a3", "a2", "a1" } },
        { "inscription", false, { "a2", "a3", "a1", "a4" } },
        { "solde", false, { "a1", "a3", "a2", "a4" } },
    };
    for (const auto& c : cases) {
        // The rows are read again for each case, because the previous case sorted them in place.
        auto all = rows();
        sortRows(all, c.key, c.descending);
        EXPECT_EQ(idsOf(all), c.expected) << c.key << (c.descending ? " desc" : "");
    }
}

// The page's rows: filtered and sorted at once, pointing into the rows read rather than copying them.
TEST_F(StudentList, ShownRowsAreFilteredThenSorted)
{
    struct Case {
        StudentFilters filters;
        const char* key;
        bool descending;
        Ids expected;
    };
    const Case cases[] = {
        { {}, "eleve", false, { "a1", "a3", "a2" } },
        { {}, "eleve", true, { "a2", "a3", "a1" } },
        { { .sex = "F" }, "classe", true, { "a3", "a2" } },
        { { .status = StudentStatus::Archive }, "matricule", false, { "a4" } },
        { { .query = "awa" }, "eleve", false, { "a2" } },
        { { .classId = "c7b", .status = StudentStatus::Inscrit }, "inscription", false, { "a3" } },
        { { .query = "personne" }, "eleve", false, {} },
    };
    auto all = rows();
    for (const auto& c : cases) {
        auto shown = shownRows(all, c.filters, c.key, c.descending);
        Ids ids;
        for (const auto* row : shown) {
            // The pointer must lie inside the vector's own buffer.
            ASSERT_TRUE(row >= all.data() && row < all.data() + all.size());
            ids.push_back(row->student.id);
        }
        EXPECT_EQ(ids, c.expected) << c.key << (c.descending ? " desc" : "");
    }
}

// c7e and c7f share order 0 with c7a, so the class name breaks the tie in French order: "7e A",
// then "7e É", then "7e F". c7b, with order 1, comes after all three. b2 and b1 have the same
// name, so only their class decides that b2 comes before b1.
TEST_F(StudentList, ClassesSortByOrderThenNameInFrenchOrder)
{
    addClass("c7e", "y25", "7e É", 0);
    addClass("c7f", "y25", "7e F", 0);
    add("b1", "ABDOUL", "Ali", "c7f", "inscrit", "M", "LSM-25-0010", "2025-10-01");
    add("b2", "ABDOUL", "Ali", "c7e", "inscrit", "M", "LSM-25-0011", "2025-10-01");
    auto all = rows();
    sortRows(all, "classe", false);
    EXPECT_EQ(idsOf(all), (Ids { "a1", "a2", "b2", "b1", "a3", "a4" }));
}

// A record keeps the search key written when it was saved, by this workstation or another one running an
// older version of the rules: the list still finds the student by the rules of today.
TEST_F(StudentList, AStoredKeyOfOlderRulesDoesNotHideAStudent)
{
    Student ndiaye = addStudent("n1", "N'DIAYE", "Fatou", "c7a", "inscrit", "F");
    ndiaye.searchKey = "n diaie fatu | lsm-25-n1";
    saveRecord(ctx, ndiaye);
    ASSERT_EQ(get("n1")->searchKey, "n diaie fatu | lsm-25-n1");
    // Each spelling must find n1 although the stored key splits the name into "n diaie".
    for (const char* query : { "ndiaye", "ndiay", "n'diaye fatou", "N'DIAYE" })
        EXPECT_EQ(sortedIds(filterRows(rows(), { .query = query })), (Ids { "n1" })) << query;
}
