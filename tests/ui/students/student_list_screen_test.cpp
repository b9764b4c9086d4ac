// The student list keeps the year's rows between requests: every change of a student reaches the next page,
// whether it was saved on this workstation or received from the school server.

#include "core/store.h"
#include "core/write_path.h"
#include "structure/classes.h"
#include "sync/sync_engine.h"
#include "tests/ui/workstation.h"

using namespace moranda;
using support::TestWorkstation;

namespace {

// True when text occurs anywhere in the page body.
bool shows(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

// Builds an enrolled student in the given class; the matricule is derived from the id, so the same
// id always gets the same matricule.
Student studentIn(const std::string& id, const std::string& lastName, const std::string& firstName, const std::string& classId)
{
    Student student;
    student.id = id;
    student.matricule = "LSM-25-" + id;
    student.lastName = lastName;
    student.firstName = firstName;
    student.sex = "F";
    student.classId = classId;
    student.status = StudentStatus::Inscrit;
    student.enrolledAt = "2025-10-01";
    student.guardianName = "Mme Bah";
    return student;
}

// A row as the school server sends it.
Json pulled(const Student& student)
{
    // The student is serialised to Json and given version 1, then wrapped as a one-row array
    // carrying its table and key, in the shape applyPulledRows takes.
    Json data = student;
    data["version"] = 1;
    return Json::array({ Json { { "table", "students" }, { "key", student.id }, { "data", data } } });
}

}

TEST(StudentListScreen, EveryChangeOfAStudentReachesTheNextPage)
{
    TestWorkstation station;
    station.logIn("directeur");
    std::string classId, otherClassId;
    {
        ReadTx read(station.app->store());
        auto year = findRecords<SchoolYear>(read, "current", true).at(0);
        auto classes = classesOfYear(read, year.id);
        // Two classes are needed so the last step can move a student between them.
        ASSERT_GE(classes.size(), 2u);
        classId = classes[0].id;
        otherClassId = classes[1].id;
    }
    Context byFounder = station.founder();

    // One change to apply, with the names the list must show and the names it must no longer show
    // afterwards.
    struct Step {
        std::string what;
        std::function<void()> change;
        std::vector<std::string> shown;
        std::vector<std::string> gone;
    };
    // The steps run in order and build on each other: s1 is saved, then renamed locally; s2
    // arrives from the server, then arrives again renamed and moved to the other class.
    std::vector<Step> steps {
        { "saved here", [&] { saveRecord(byFounder, studentIn("s1", "DIALLO", "Mamadou", classId)); }, { "DIALLO Mamadou" }, {} },
        { "renamed here", [&] { saveRecord(byFounder, studentIn("s1", "BARRY", "Mamadou", classId)); }, { "BARRY Mamadou" },
            { "DIALLO Mamadou" } },
        { "received", [&] { applyPulledRows(station.app->store(), pulled(studentIn("s2", "SOW", "Kadiatou", classId))); },
            { "SOW Kadiatou", "BARRY Mamadou" }, {} },
        { "renamed elsewhere",
            [&] { applyPulledRows(station.app->store(), pulled(studentIn("s2", "CAMARA", "Kadiatou", otherClassId))); },
            { "CAMARA Kadiatou", "BARRY Mamadou" }, { "SOW Kadiatou" } },
    };
    for (const auto& step : steps) {
        // Failures are labelled with the step's description.
        SCOPED_TRACE(step.what);
        // The page before the change fills what the list keeps.
        ASSERT_EQ(station.get("/eleves").status, 200);
        // Local steps write through the founder's write path, while received steps write straight
        // into the store through applyPulledRows.
        step.change();
        auto page = station.get("/eleves").body;
        for (const auto& name : step.shown)
            EXPECT_TRUE(shows(page, name)) << name;
        for (const auto& name : step.gone)
            EXPECT_FALSE(shows(page, name)) << name;
    }

    // The received student is listed under the class it was moved to.
    ui::Request byClass;
    // The request is built by hand with its query already split, then sent to App::handle
    // directly.
    byClass.method = "GET";
    byClass.path = "/eleves";
    byClass.target = "/eleves?classe=" + otherClassId;
    byClass.query.emplace("classe", otherClassId);
    auto filtered = station.app->handle(byClass).body;
    EXPECT_TRUE(shows(filtered, "CAMARA Kadiatou"));
    // BARRY stayed in the first class, so the filtered list must leave him out.
    EXPECT_FALSE(shows(filtered, "BARRY Mamadou"));
}
