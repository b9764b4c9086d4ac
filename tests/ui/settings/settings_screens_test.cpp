// The settings as each role sees them: no active action without the right to change, what the
// synchronisation section and the notices say without a server, the two sides of a conflict, and the forced
// password change.

#include "core/device.h"
#include "core/store.h"
#include "tests/ui/workstation.h"

using namespace moranda;
using support::TestWorkstation;

namespace {

// Same substring check as in the grading tests, on the rendered HTML.
bool shows(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

// The content of the cell of a conflict row under that column.
std::string cell(const std::string& row, const std::string& column)
{
    // The column label must match exactly, closing > included. An absent column yields an empty
    // string, on which every "shown" check fails and every "hidden" check passes.
    auto start = row.find("data-label=\"" + column + "\">");
    if (start == std::string::npos)
        return {};
    // The cell runs from its data-label attribute to the next </td>. If none follows, substr with
    // the oversized count takes the rest of the row.
    return row.substr(start, row.find("</td>", start) - start);
}

void configureServer(TestWorkstation& station)
{
    // A server address plus a sync key on the device is what the cases below call "a server".
    updateDevice(station.app->store(), { { "serverUrl", "http://127.0.0.1:1" }, { "syncKey", "cle-de-l-ecole-2026" } });
}

}

TEST(SettingsScreens, TheLogoCanBeChangedOnlyByThoseWhoMayEditTheIdentity)
{
    TestWorkstation station;
    struct Case {
        std::string role;
        bool editable;
    };
    // The identity is changed with establishment.edit: the proviseur holds settings.edit but not that.
    std::vector<Case> cases { { "fondateur", true }, { "directeur", true }, { "proviseur", false }, { "secretaire", false },
        { "comptable", false } };
    // All roles log in in turn on the same workstation, and each page is fetched after its own
    // login.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        station.logIn(c.role);
        auto response = station.get("/parametres/identite");
        ASSERT_EQ(response.status, 200);
        const auto& page = response.body;
        // The four checks move together. An editable page has both logo actions and neither the
        // notice nor the disabled fieldset; a read-only page has the reverse.
        EXPECT_EQ(shows(page, "Changer le logo"), c.editable);
        EXPECT_EQ(shows(page, "/parametres/identite/logo/supprimer"), c.editable);
        EXPECT_EQ(shows(page, "Seul le directeur peut modifier ces paramètres."), !c.editable);
        EXPECT_EQ(shows(page, "<fieldset class=\"plain\" disabled>"), !c.editable);
    }
}

TEST(SettingsScreens, WithoutAServerTheSynchronisationSectionSpeaksOfThisWorkstationOnly)
{
    TestWorkstation station;
    station.logIn("directeur");
    struct Case {
        std::string what;
        bool server;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // The cases run in this order on one workstation. configureServer is never undone, so the
    // no-server case must come first.
    std::vector<Case> cases {
        { "no server", false, { "Aucun serveur configuré", "Enregistré sur ce poste" }, { "Modifications en attente" } },
        { "a server", true, { "Modifications en attente" }, { "Enregistré sur ce poste" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.server)
            configureServer(station);
        // The second argument is the flag the password cases call htmx, asking for the section as
        // a fragment.
        auto state = station.get("/parametres/synchronisation/etat", true);
        ASSERT_EQ(state.status, 200);
        for (const auto& text : c.shown)
            EXPECT_TRUE(shows(state.body, text)) << text;
        for (const auto& text : c.hidden)
            EXPECT_FALSE(shows(state.body, text)) << text;
    }
}

TEST(SettingsScreens, ThePillCountsWaitingChangesOnlyWhenAServerWaitsForThem)
{
    TestWorkstation station;
    station.logIn("directeur");
    // Setting the school up left changes in the outbox.
    auto page = station.get("/parametres/identite").body;
    // Without a server, the outbox filled by the setup is not mentioned and the last
    // synchronisation reads as never.
    EXPECT_TRUE(shows(page, "<p class=\"muted\">Dernière synchronisation : jamais</p>"));
    EXPECT_FALSE(shows(page, "en attente"));
    configureServer(station);
    page = station.get("/parametres/identite").body;
    // Once a server is configured, the same outbox shows as changes waiting.
    EXPECT_TRUE(shows(page, "modifications en attente"));
}

TEST(SettingsScreens, ASavedSettingSaysWhereItIsKept)
{
    TestWorkstation station;
    station.logIn("directeur");
    struct Case {
        std::string what;
        bool server;
        std::string motto;
        std::string notice;
    };
    std::vector<Case> cases {
        { "no server", false, "Travail", "Paramètres enregistrés sur ce poste" },
        { "a server", true, "Discipline", "Paramètres enregistrés · synchronisés à la reconnexion" },
    };
    // Same order dependence as above: the no-server case must run before configureServer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.server)
            configureServer(station);
        // cycles is posted twice, as a multi-valued field.
        auto response = station.post("/parametres/identite", { { "motto", c.motto }, { "cycles", "college" }, { "cycles", "lycee" } });
        EXPECT_EQ(response.status, 303);
        auto notices = station.app->takeNotices();
        // A count of 1 on the second pass also shows that takeNotices removed the first notice.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].message, c.notice);
        EXPECT_EQ(notices[0].tone, "success");
    }
}

TEST(SettingsScreens, AConflictShowsTheDifferingValuesOfBothSides)
{
    TestWorkstation station;
    station.logIn("directeur");
    // The two sides differ on the name and the version, the room exists only here, and the level
    // is equal.
    Json here = { { "id", "c1" }, { "name", "6e A ici" }, { "level", "6e" }, { "room", "12" }, { "version", 3 },
        { "updatedAt", "2026-03-01T08:00:00.000Z" } };
    Json there = { { "id", "c1" }, { "name", "6e A là-bas" }, { "level", "6e" }, { "version", 4 },
        { "updatedAt", "2026-03-02T08:00:00.000Z" } };
    {
        Tx tx(station.app->store());
        // Conflicts go straight into the store, keyed table:key, with each side as JSON text.
        tx.put("conflicts", { { "id", "classes:c1" }, { "table", "classes" }, { "key", "c1" }, { "local", here.dump() },
                                { "remote", there.dump() }, { "detectedAt", "2026-03-02T09:00:00.000Z" } });
        // The remote side is the text null, standing for a record deleted on the server.
        tx.put("conflicts", { { "id", "classes:c2" }, { "table", "classes" }, { "key", "c2" }, { "local", here.dump() },
                                { "remote", "null" }, { "detectedAt", "2026-03-02T09:00:00.000Z" } });
        tx.commit();
    }
    auto state = station.get("/parametres/synchronisation/etat", true);
    ASSERT_EQ(state.status, 200);
    const auto& page = state.body;
    // first spans from the c1 title up to the c2 title, so it assumes c1 is rendered before c2;
    // second runs to the end of the page.
    auto first = page.substr(page.find("classes · c1"), page.find("classes · c2") - page.find("classes · c1"));
    auto second = page.substr(page.find("classes · c2"));
    struct Case {
        std::string what;
        std::string cell;
        std::string text;
        bool shown;
    };
    // Only differing fields are listed. The room missing on the server shows as a dash, the equal
    // level appears on neither side, and the internal version never appears.
    std::vector<Case> cases {
        { "the name kept here", cell(first, "Ce poste"), "<strong>Nom de la classe</strong> : 6e A ici</li>", true },
        { "the name on the server", cell(first, "Autre poste"), "<strong>Nom de la classe</strong> : 6e A là-bas</li>", true },
        { "the room kept here", cell(first, "Ce poste"), " : 12</li>", true },
        { "the room removed on the server", cell(first, "Autre poste"), " : —</li>", true },
        { "a level equal on both sides, here", cell(first, "Ce poste"), "6e</li>", false },
        { "a level equal on both sides, there", cell(first, "Autre poste"), "6e</li>", false },
        { "the version, an internal field", cell(first, "Autre poste"), "version", false },
        { "a record deleted on the server", cell(second, "Autre poste"), "Fiche supprimée", true },
        { "the values of the record kept here", cell(second, "Ce poste"), "<strong>Nom de la classe</strong> : 6e A ici</li>", true },
        { "a record still here is not deleted", cell(second, "Ce poste"), "Fiche supprimée", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shows(c.cell, c.text), c.shown) << c.what << "\n" << c.cell;
    // The row offers to keep this workstation's side.
    EXPECT_TRUE(shows(first, "Garder ce poste"));
}

TEST(SettingsScreens, AConflictOnAMarkNamesTheStudentAndShowsBothGrades)
{
    TestWorkstation station;
    station.logIn("directeur");
    // The founder's context saves the subject, student and evaluation that the conflict row looks
    // up to name the mark.
    Context ctx = station.founder();
    std::vector<SchoolClass> classes;
    {
        ReadTx read(station.app->store());
        // Uses a class from the workstation's setup; at least one is needed to enrol the student.
        classes = selectRecords<SchoolClass>(read, Query {});
    }
    ASSERT_FALSE(classes.empty());
    saveRecord(ctx, "subjects", Json { { "id", "maths" }, { "name", "Mathématiques" }, { "shortName", "Maths" }, { "order", 1 } });
    saveRecord(ctx, "students",
        Json { { "id", "s1" }, { "matricule", "LSM-1" }, { "lastName", "SOW" }, { "firstName", "Awa" }, { "sex", "F" },
            { "classId", classes.front().id }, { "status", "inscrit" }, { "enrolledAt", "2025-10-01" }, { "searchKey", "sow awa" } });
    saveRecord(ctx, "evaluations",
        Json { { "id", "e1" }, { "classId", classes.front().id }, { "subjectId", "maths" }, { "termId", "t" }, { "kind", "devoir" },
            { "label", "Devoir 2" }, { "date", "2026-03-02" }, { "maxScore", 20 }, { "status", "brouillon" }, { "order", 2 } });
    // 1250 is a score in hundredths, shown as 12,5.
    Json here = { { "id", "e1:s1" }, { "evaluationId", "e1" }, { "studentId", "s1" }, { "value", 1250 },
        { "updatedBy", "u-enseignant" }, { "updatedAt", "2026-03-02T08:05:00.000Z" }, { "version", 2 } };
    // This side holds only the code N, shown as Abs. NJ, and an author this workstation does not
    // know, shown as inconnu.
    Json there = { { "id", "e1:s1" }, { "evaluationId", "e1" }, { "studentId", "s1" }, { "code", "N" },
        { "updatedBy", "quelqu-un" }, { "updatedAt", "2026-03-02T09:10:00.000Z" }, { "version", 3 } };
    {
        Tx tx(station.app->store());
        tx.put("conflicts", { { "id", "grades:e1:s1" }, { "table", "grades" }, { "key", "e1:s1" }, { "local", here.dump() },
                                { "remote", there.dump() }, { "detectedAt", "2026-03-02T09:20:00.000Z" } });
        Json elsewhere = there;
        // A copy for student s9, who was never saved, with no local side. It checks how the row
        // names an unknown student and a mark missing here.
        elsewhere["id"] = "e1:s9";
        elsewhere["studentId"] = "s9";
        tx.put("conflicts", { { "id", "grades:e1:s9" }, { "table", "grades" }, { "key", "e1:s9" }, { "local", "null" },
                                { "remote", elsewhere.dump() }, { "detectedAt", "2026-03-02T09:20:00.000Z" } });
        tx.commit();
    }
    auto state = station.get("/parametres/synchronisation/etat", true);
    ASSERT_EQ(state.status, 200);
    const auto& page = state.body;
    auto at = page.find("SOW Awa — Mathématiques · Devoir 2");
    ASSERT_NE(at, std::string::npos) << page;
    // The row runs from its title to the end of its table row, so its cells cannot be taken from
    // the other conflict.
    auto first = page.substr(at, page.find("</tr>", at) - at);
    // Times are shown in the school's time zone (UTC in Conakry).
    EXPECT_TRUE(shows(cell(first, "Ce poste"), ">12,5 (Mme Sow, 02/03/2026 à 08:05)")) << first;
    EXPECT_TRUE(shows(cell(first, "Autre poste"), ">Abs. NJ (inconnu, 02/03/2026 à 09:10)")) << first;
    EXPECT_FALSE(shows(first, "Fiche supprimée"));
    // A student this workstation does not know is named "Élève".
    auto unknown = page.find("Élève — Mathématiques · Devoir 2");
    ASSERT_NE(unknown, std::string::npos) << page;
    auto deleted = page.substr(unknown);
    // A null local side reads as supprimée, not as the Fiche supprimée used for a whole deleted
    // record.
    EXPECT_TRUE(shows(cell(deleted, "Ce poste"), ">supprimée")) << deleted;
    EXPECT_TRUE(shows(cell(deleted, "Autre poste"), ">Abs. NJ (inconnu, 02/03/2026 à 09:10)")) << deleted;
}

TEST(SettingsScreens, TheForcedPasswordChangeSaysWhyAndNeverOffersToKeepThePassword)
{
    TestWorkstation station;
    Context ctx = station.founder();
    // The final true gives this new secretaire the provisional password the first case relies on.
    station.addUser(ctx, "nouvelle", "secretaire", true);
    struct Case {
        std::string what;
        std::string login;
        std::string path;
        bool htmx;
        bool forced;
    };
    std::vector<Case> cases {
        { "a provisional password opens the dialog by itself", "nouvelle", "/", false, true },
        { "the user menu's dialog", "secretaire", "/session/identifiants", true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        station.logIn(c.login);
        // The forced case opens the root address as a full page; the other asks for the
        // credentials dialog as a fragment.
        auto page = station.get(c.path, c.htmx).body;
        EXPECT_TRUE(shows(page, "Mot de passe et code PIN"));
        // The two texts exclude each other: a forced change never offers to leave the password
        // empty.
        EXPECT_EQ(shows(page, "Votre mot de passe est provisoire : choisissez-en un nouveau pour continuer."), c.forced);
        EXPECT_EQ(shows(page, "Laissez vide pour ne pas le changer."), !c.forced);
    }
}
