// The screens of the navigation this version does not have yet: each opens a page saying so, never the
// not-found screen, and still only for the roles that may open it.

#include "tests/ui/workstation.h"

using namespace moranda;
using support::TestWorkstation;

TEST(ComingScreens, EachMenuScreenNotYetHereSaysItIsComing)
{
    TestWorkstation station;
    // The founder logs in so every listed screen is allowed and only its content is checked.
    station.logIn("fondateur");
    struct Case {
        std::string path;
        std::string heading;
    };
    // Headings are compared as rendered HTML, so the apostrophe is written as its entity.
    std::vector<Case> cases {
        { "/notes/appreciations", "Appréciations" },
        { "/notes/rattrapages", "Rattrapages" },
        { "/notes/palmares", "Palmarès" },
        { "/eleves/badges", "Badges" },
        { "/finances", "Situation des paiements" },
        { "/finances/journal", "Journal de caisse" },
        { "/finances/depenses", "Dépenses" },
        { "/paie", "Paie" },
        { "/discipline", "Manquements" },
        { "/discipline/reglement", "Règlement intérieur" },
        { "/presences/rapports", "Rapports journaliers" },
        { "/presences/pointage", "Pointage des enseignants" },
        { "/presences/autorisations", "Autorisations d&apos;absence" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = station.get(c.path);
        EXPECT_EQ(response.status, 200);
        // Each screen keeps its own heading, above the shared coming-soon sentence.
        EXPECT_NE(response.body.find("<h2>" + c.heading + "</h2>"), std::string::npos);
        EXPECT_NE(response.body.find("Cet écran arrive dans une prochaine version de Moranda."), std::string::npos);
        // A coming screen must never fall through to the not-found page.
        EXPECT_EQ(response.body.find("Page introuvable"), std::string::npos);
    }
}

TEST(ComingScreens, TheirGuardsStillSendOtherRolesAway)
{
    TestWorkstation station;
    struct Case {
        std::string role;
        std::string path;
        std::string where;
    };
    // Each role opens a screen it may not see and is redirected to one of its own, instead of
    // being shown the coming page.
    std::vector<Case> cases {
        // The director sees the expenses, not the cash.
        { "directeur", "/finances/journal", "/finances/depenses" },
        { "secretaire", "/paie", "/" },
        { "enseignant", "/messages", "/mes-classes" },
        { "comptable", "/presences", "/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role + " " + c.path);
        station.logIn(c.role);
        auto response = station.get(c.path);
        EXPECT_EQ(response.status, 303);
        // support::location reads the redirect's target from the response.
        EXPECT_EQ(support::location(response), c.where);
    }
}

TEST(ComingScreens, AnUnknownAddressIsStillNotFound)
{
    TestWorkstation station;
    station.logIn("fondateur");
    auto response = station.get("/nulle-part");
    // Only the listed screens get the coming page; any other path still answers 404.
    EXPECT_EQ(response.status, 404);
    EXPECT_NE(response.body.find("Page introuvable"), std::string::npos);
}
