// The dashboard answered in-process: who lands on it, its figures from the students of the year, and the
// school without a year.

#include "core/store.h"
#include "structure/classes.h"
#include "tests/ui/workstation.h"

using namespace moranda;
using support::TestWorkstation;

namespace {

// The three traits a figure case varies per student. Names, class and ids are set by addStudent.
struct StudentCase {
    std::string sex;
    std::string status;
    std::string enrolledAt;
};

struct FigureCase {
    std::string what;
    std::vector<StudentCase> students;
    std::vector<std::string> shown;
};

// Fixture over a workstation whose starting data must include a current school year with classes.
// front() below assumes that year exists.
struct DashboardScreen : ::testing::Test {
    TestWorkstation station;

    std::vector<SchoolClass> classes()
    {
        ReadTx read(station.app->store());
        auto year = findRecords<SchoolYear>(read, "current", true).front();
        return classesOfYear(read, year.id);
    }

    std::string yearStart()
    {
        ReadTx read(station.app->store());
        return findRecords<SchoolYear>(read, "current", true).front().startDate;
    }

    // The id "s<n>" and the matricule come from n, so each call needs a fresh n. The status text
    // goes through Coded<StudentStatus>::fromText, and the save runs as the founder.
    void addStudent(int n, const SchoolClass& schoolClass, const StudentCase& wanted)
    {
        Student student;
        student.id = "s" + std::to_string(n);
        student.matricule = "LSM-00-" + std::to_string(n);
        student.lastName = "SOW";
        student.firstName = "Awa";
        student.sex = wanted.sex;
        student.classId = schoolClass.id;
        student.status = Coded<StudentStatus>::fromText(wanted.status);
        student.enrolledAt = wanted.enrolledAt;
        Context ctx = station.founder();
        saveRecord(ctx, student);
    }

    // Also checks the 200 status, so each figure check fails early on a redirect or an error page.
    std::string home()
    {
        auto response = station.get("/");
        EXPECT_EQ(response.status, 200);
        return response.body;
    }
};

}

TEST_F(DashboardScreen, EveryRoleHoldingTheRightLandsOnItTheOthersOnTheirOwnHome)
{
    struct Case {
        std::string role;
        int status;
        std::string where;
    };
    // Every role but "enseignant" gets the dashboard with no Location header. "enseignant" is sent
    // with 303 to "/mes-classes".
    std::vector<Case> cases { { "fondateur", 200, "" }, { "admin", 200, "" }, { "directeur", 200, "" },
        { "proviseur", 200, "" }, { "directeur_etudes", 200, "" }, { "censeur", 200, "" }, { "surveillant", 200, "" },
        { "comptable", 200, "" }, { "secretaire", 200, "" }, { "enseignant", 303, "/mes-classes" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        station.logIn(c.role);
        auto response = station.get("/");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(support::location(response), c.where);
        if (c.status == 200) {
            EXPECT_NE(response.body.find("<title>Tableau de bord · Moranda</title>"), std::string::npos);
            EXPECT_NE(response.body.find("Effectif total"), std::string::npos);
            EXPECT_EQ(response.body.find("Page introuvable"), std::string::npos);
        }
    }
}

TEST_F(DashboardScreen, TheHeadCountTileFollowsTheStudentsOfTheYear)
{
    station.logIn("directeur");
    auto start = yearStart();
    // With start as the year's first day, after is 20 days later and before is 5 days earlier.
    auto after = addDays(start, 20), before = addDays(start, -5);
    // Second case: a pre-enrolled student still counts (1 girl, 2 boys), and enrolling on the
    // first day is not counted as since the start. Third case: archived and transferred students
    // are left out, and both the "inscrit" and the "reinscription" entries after the start count,
    // giving +2.
    std::vector<FigureCase> cases {
        { "no student", {}, { "Aucun élève inscrit", "Aucune inscription depuis la rentrée" } },
        { "enrolled before the start and on its first day",
            { { "F", "inscrit", before }, { "M", "inscrit", start }, { "M", "preinscrit", before } },
            { "1 fille · 2 garçons", "Aucune inscription depuis la rentrée" } },
        { "archived and transferred students left out, two new ones",
            { { "F", "inscrit", after }, { "F", "reinscription", after }, { "M", "archive", after },
                { "F", "transfere", after }, { "M", "inscrit", before } },
            { "2 filles · 1 garçon", "+2 depuis la rentrée" } },
    };
    auto schoolClasses = classes();
    ASSERT_GE(schoolClasses.size(), 2u);
    // n keeps rising across cases because earlier students are archived, not deleted, so their ids
    // stay taken.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t i = 0; i < c.students.size(); ++i)
            addStudent(++n, schoolClasses[i % 2], c.students[i]);
        auto page = home();
        for (const auto& text : c.shown)
            EXPECT_NE(page.find(text), std::string::npos) << text;
        // Each case starts again from an empty school.
        Context ctx = station.founder();
        Tx tx(station.app->store());
        // Every student is archived, which the third case shows is left out of the figures, so the
        // next case starts from a count of zero.
        for (const auto& student : selectRecords<Student>(tx, Query {})) {
            auto archived = student;
            archived.status = StudentStatus::Archive;
            saveRecord(ctx, archived);
        }
        tx.commit();
    }
}

TEST_F(DashboardScreen, TheClassesPanelFollowsTheFirstSixClassesAndTheCyclesListThemAll)
{
    station.logIn("directeur");
    auto schoolClasses = classes();
    // More than six classes are needed, so the panel's "6 sur N" limit is reached.
    ASSERT_GT(schoolClasses.size(), 6u);
    addStudent(1, schoolClasses[0], { "F", "inscrit", yearStart() });
    addStudent(2, schoolClasses[0], { "M", "inscrit", yearStart() });
    auto page = home();
    EXPECT_NE(page.find("6 sur " + std::to_string(schoolClasses.size())), std::string::npos);
    EXPECT_NE(page.find("Effectifs par cycle"), std::string::npos);
    for (const char* cycle : { "Collège", "Lycée" })
        EXPECT_NE(page.find(cycle), std::string::npos) << cycle;
    // The last class is in the cycle table but not in the panel.
    auto panel = page.substr(page.find("Suivi des classes"), page.find("Effectifs par cycle") - page.find("Suivi des classes"));
    // Index 5 is the sixth class, the last one shown in the panel. The year's last class appears
    // only outside it.
    EXPECT_NE(panel.find(">" + schoolClasses[5].name + "<"), std::string::npos);
    EXPECT_EQ(panel.find(">" + schoolClasses.back().name + "<"), std::string::npos);
    EXPECT_NE(page.find(">" + schoolClasses.back().name + "<"), std::string::npos);
}

TEST_F(DashboardScreen, WithoutAYearTheDashboardSaysWhatToDo)
{
    station.logIn("fondateur");
    std::vector<std::pair<std::string, std::string>> records;
    {
        ReadTx read(station.app->store());
        for (const char* table : { "terms", "classes", "years" })
            for (const auto& record : read.all(table))
                records.push_back({ table, record.value("id", "") });
    }
    Context ctx = station.founder();
    for (const auto& [table, id] : records)
        deleteRecord(ctx, table, id);
    auto page = home();
    EXPECT_NE(page.find("Aucune année scolaire"), std::string::npos);
    EXPECT_NE(page.find("Créez une année scolaire dans Paramètres › Année scolaire pour commencer."), std::string::npos);
    // Without a year the classes panel is not drawn at all.
    EXPECT_EQ(page.find("Suivi des classes"), std::string::npos);
}
