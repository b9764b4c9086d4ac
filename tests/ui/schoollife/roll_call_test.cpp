// The roll call through the application: the page of the day, its save from the posted form, a save that
// fails midway, and the student profile's attendance tab.

#include "core/clock.h"
#include "core/store.h"
#include "schoollife/attendance.h"
#include "tests/ui/workstation.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::location;
using moranda::support::TestWorkstation;

namespace {

// Each test gets a fresh workstation with three students, s1 to s3, in the first class by order,
// and acts as the supervisor.
struct RollCallScreen : ::testing::Test {
    TestWorkstation station;
    std::string classId;
    std::string className;
    std::string today;

    void SetUp() override
    {
        // Today comes from the app's clock, so posted and expected dates match what the app
        // considers today.
        today = station.app->clock().today();
        Context byFounder = station.founder();
        {
            ReadTx reader(station.app->store());
            // Ordering by the order field makes the chosen class the same on every run.
            auto classes = reader.select(Query { "classes" }.order("order"));
            ASSERT_FALSE(classes.empty());
            classId = classes.front()["id"];
            className = classes.front()["name"];
        }
        // Braced initialisers are evaluated left to right, so ++n in the id runs before the
        // matricule reads n: BAH gets s1 and LSM-1, CAMARA s2 and LSM-2, DIALLO s3 and LSM-3.
        int n = 0;
        for (const char* lastName : { "BAH", "CAMARA", "DIALLO" })
            saveRecord(byFounder, "students",
                Json { { "id", std::string("s") + std::to_string(++n) }, { "matricule", "LSM-" + std::to_string(n) },
                    { "lastName", lastName }, { "firstName", "Awa" }, { "sex", "F" }, { "classId", classId },
                    { "status", "inscrit" }, { "enrolledAt", today } });
        // The supervisor logs in only after the founder has created the students.
        station.logIn("surveillant");
    }

    // Builds the roll call as the page posts it: each student is a repeated eleve key followed by
    // its statut-<id>, so the multimap keeps all three eleve values; the date defaults to today
    // and the half-day is always the morning.
    std::multimap<std::string, std::string> form(const std::string& s1, const std::string& s2, const std::string& s3,
        const std::string& date = {})
    {
        return { { "classe", classId }, { "date", date.empty() ? today : date }, { "demi", "matin" }, { "eleve", "s1" },
            { "statut-s1", s1 }, { "eleve", "s2" }, { "statut-s2", s2 }, { "eleve", "s3" }, { "statut-s3", s3 } };
    }

    // A page asked with its query, as the address bar sends it.
    ui::Response open(const std::string& path, std::multimap<std::string, std::string> query)
    {
        ui::Request request;
        request.method = "GET";
        request.path = path;
        // The target is rebuilt with a trailing '?' and '&' as given, while the handler reads the
        // parsed query passed beside it.
        request.target = path + "?";
        for (const auto& [name, value] : query)
            request.target += name + "=" + value + "&";
        request.query = std::move(query);
        return station.app->handle(request);
    }

    // Takes and clears the pending notices and returns the last one, or "aucune notice" so an
    // empty queue shows as a readable mismatch.
    std::string notice()
    {
        auto notices = station.app->takeNotices();
        return notices.empty() ? std::string("aucune notice") : notices.back().message;
    }

    // Maps each attendance row's student to its kind; a present student has no row, and if a
    // student had several rows the last one read wins.
    std::map<std::string, std::string> kinds()
    {
        std::map<std::string, std::string> out;
        ReadTx reader(station.app->store());
        for (const auto& row : reader.all("attendance"))
            out[row["studentId"]] = row["kind"];
        return out;
    }
};

}

TEST_F(RollCallScreen, TheSavedRollCallComesBackOnThePage)
{
    auto page = open("/presences", { { "classe", classId }, { "demi", "matin" } });
    ASSERT_EQ(page.status, 200);
    // Before any save, all three students count as present and the week shows no roll call.
    EXPECT_NE(page.body.find("Présents 3 · Absents 0 · Retards 0"), std::string::npos);
    EXPECT_NE(page.body.find("Aucun appel enregistré cette semaine."), std::string::npos);
    EXPECT_EQ(page.body.find("Appel déjà effectué"), std::string::npos);

    auto saved = station.post("/presences", form("absence", "present", "retard"));
    EXPECT_EQ(saved.status, 303);
    // The save leads back to the page of the same class, date and half-day.
    EXPECT_EQ(location(saved), "/presences?classe=" + classId + "&date=" + today + "&demi=matin");
    EXPECT_EQ(notice(), "Appel enregistré : 1 absent, 1 retard.");
    // Only absences and lateness are stored: s2, present, has no attendance row.
    EXPECT_EQ(kinds(), (std::map<std::string, std::string> { { "s1", "absence" }, { "s3", "retard" } }));

    page = open("/presences", { { "classe", classId }, { "date", today }, { "demi", "matin" } });
    EXPECT_NE(page.body.find("Présents 1 · Absents 1 · Retards 1"), std::string::npos);
    EXPECT_NE(page.body.find("Appel déjà effectué par Mme Sow le "), std::string::npos);
    EXPECT_NE(page.body.find("Vous pouvez le corriger."), std::string::npos);
    // The apostrophe is HTML-escaped in the page, hence &apos; in the searched text.
    EXPECT_NE(page.body.find("1 appel · 1 demi-journée d&apos;absence · 1 retard"), std::string::npos);
    EXPECT_NE(page.body.find("BAH Awa"), std::string::npos);
}

TEST_F(RollCallScreen, AFailedSaveLeavesThePreviousRollCall)
{
    station.post("/presences", form("absence", "absence", "present"));
    ASSERT_EQ(notice(), "Appel enregistré : 2 absents, 0 retard.");
    // The audit count after the first save is the baseline that the failed save must leave
    // unchanged.
    std::int64_t audits = ReadTx(station.app->store()).count("audit");

    // The session is written, then the records: the second record write fails.
    int writes = 0;
    // The hook is called at each write stage; counting only record stages and throwing on the
    // second makes the save fail after part of the new roll call was written.
    station.app->store().faultHook = [&](std::string_view stage) {
        if (stage == "record" && ++writes == 2)
            throw std::runtime_error("disque plein");
    };
    station.post("/presences", form("present", "retard", "absence"));
    // The hook is cleared before the next post so the retry can succeed.
    station.app->store().faultHook = nullptr;
    EXPECT_EQ(notice(), "L'appel n'a pas pu être enregistré.");
    // The first roll call's marks remain and no audit entry was added: the failed save left
    // nothing of itself behind.
    EXPECT_EQ(kinds(), (std::map<std::string, std::string> { { "s1", "absence" }, { "s2", "absence" } }));
    EXPECT_EQ(ReadTx(station.app->store()).count("audit"), audits);

    station.post("/presences", form("present", "retard", "absence"));
    EXPECT_EQ(notice(), "Appel enregistré : 1 absent, 1 retard.");
    // The retry replaces the roll call: s1, now present, loses its row, s2 becomes late and s3
    // absent.
    EXPECT_EQ(kinds(), (std::map<std::string, std::string> { { "s2", "retard" }, { "s3", "absence" } }));
}

TEST_F(RollCallScreen, RefusalsComeBackAsNotices)
{
    struct Case {
        std::multimap<std::string, std::string> form;
        const char* message;
    } cases[] = {
        { form("absence", "present", "present", addDays(today, 1)), "Impossible de faire l'appel pour une date future." },
        { form("malade", "present", "present"), "Choisissez le statut de chaque élève." },
        { { { "classe", classId }, { "date", today }, { "demi", "soir" } }, "Choisissez la demi-journée : matin ou après-midi." },
    };
    for (const auto& c : cases) {
        station.post("/presences", c.form);
        EXPECT_EQ(notice(), c.message);
    }
    // None of the refused posts created an attendance session.
    EXPECT_EQ(ReadTx(station.app->store()).count("attendanceSessions"), 0);
}

TEST_F(RollCallScreen, TheProfileListsAndJustifiesAbsences)
{
    station.post("/presences", form("absence", "present", "present"));
    // The save's notice is discarded so the later notice() reads the justification's own.
    notice();
    auto tab = open("/eleves/s1", { { "onglet", "presences" } });
    ASSERT_EQ(tab.status, 200);
    EXPECT_NE(tab.body.find("1 demi-journée"), std::string::npos);
    EXPECT_NE(tab.body.find("dont 1 non justifiée"), std::string::npos);
    EXPECT_NE(tab.body.find("Non justifiée"), std::string::npos);
    // The justification address names the absence as date:half-day:student.
    EXPECT_NE(tab.body.find("/presences/justifier/" + today + ":matin:s1"), std::string::npos);

    auto justified = station.post("/presences/justifier/" + today + ":matin:s1", { { "motif", "Malade" } });
    EXPECT_EQ(location(justified), "/eleves/s1?onglet=presences");
    EXPECT_EQ(notice(), "Absence justifiée.");
    tab = open("/eleves/s1", { { "onglet", "presences" } });
    EXPECT_EQ(tab.body.find("dont 1 non justifiée"), std::string::npos);
    EXPECT_NE(tab.body.find("Malade"), std::string::npos);
    // Once justified, the absence loses its justification link.
    EXPECT_EQ(tab.body.find("/presences/justifier/"), std::string::npos);

    // s2 was present, so its tab has no absence or lateness to list.
    auto quiet = open("/eleves/s2", { { "onglet", "presences" } });
    EXPECT_NE(quiet.body.find("Aucune absence ni retard"), std::string::npos);
}
