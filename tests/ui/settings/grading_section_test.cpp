// The "Barème de notation" section: what its fields make of typed texts, the refusals of a save, the rows of
// mentions added and removed without saving, and the reader who may only look.

#include "assessment/grading.h"
#include "core/settings.h"
#include "tests/ui/workstation.h"

using namespace moranda;
using support::TestWorkstation;

namespace {

// A plain substring search, so a check passes wherever the text sits in the page: heading,
// attribute or notice. The text is compared as rendered HTML.
bool shows(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

GradingScheme stored(TestWorkstation& station)
{
    // Reads the saved scheme through its own read transaction, so each call sees what the last
    // post committed.
    ReadTx read(station.app->store());
    return gradingScheme(loadSettings(read));
}

// The form as the page posts it, with the school's defaults unless changed.
std::multimap<std::string, std::string> form(std::initializer_list<std::pair<const std::string, std::string>> changes)
{
    // Twelve single fields plus four mention rows, each row a mentionLabel and mentionMin pair.
    // The multimap keeps the repeated names, and equal keys stay in the order written.
    std::multimap<std::string, std::string> out { { "devoirWeight", "1" }, { "compositionWeight", "2" },
        { "goodThreshold", "14" }, { "passThreshold", "10" }, { "unjustifiedAbsence", "zero" },
        { "unrankedAfterMissedCompositions", "3" }, { "catchUpDays", "14" }, { "recoveryGreen", "80" },
        { "recoveryAmber", "60" }, { "attendanceGreen", "90" }, { "attendanceAmber", "80" }, { "mentionsShown", "1" },
        { "mentionLabel", "Très bien" }, { "mentionMin", "16" }, { "mentionLabel", "Bien" }, { "mentionMin", "14" },
        { "mentionLabel", "Assez bien" }, { "mentionMin", "12" }, { "mentionLabel", "Passable" }, { "mentionMin", "10" } };
    for (const auto& [name, value] : changes) {
        // find on a multimap reaches a single element of that name, so a change to mentionLabel or
        // mentionMin rewrites one row and leaves the others as they were. A name absent from the
        // defaults, such as mentionAction, is added.
        auto it = out.find(name);
        if (it != out.end())
            it->second = value;
        else
            out.emplace(name, value);
    }
    return out;
}

}

TEST(GradingSection, ShowsTheSchemeAndItsWorkedExample)
{
    TestWorkstation station;
    station.logIn("directeur");
    auto page = station.get("/parametres/bareme");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(shows(page.body, "Moyenne matière = (moyenne des devoirs × 1 + composition × 2) ÷ 3"));
    // Worked from the default weights 1 and 2: (9 × 1 + 9,75 × 2) ÷ 3 = 28,5 ÷ 3 = 9,50, and 9,50
    // × 3 = 28,50.
    EXPECT_TRUE(shows(page.body, "devoirs 10 et 8 (moyenne 9,00), composition 9,75 → moyenne 9,50 · points avec coef. 3 : 28,50"));
    EXPECT_TRUE(shows(page.body, "value=\"Très bien\""));
    EXPECT_TRUE(shows(page.body, "name=\"goodThreshold\" value=\"14\""));
    EXPECT_TRUE(shows(page.body, "Ajouter une mention"));

    // The example route works on the unsaved form and answers with the recalculated example, so
    // weights can be tried before saving.
    auto example = station.post("/parametres/bareme/exemple", form({ { "devoirWeight", "0" }, { "compositionWeight", "0" } }));
    EXPECT_TRUE(shows(example.body, "Les deux poids ne peuvent pas être nuls.")) << example.body;
    // With weights 0 and 1 only the composition counts: 9,75, and 9,75 × 3 = 29,25.
    example = station.post("/parametres/bareme/exemple", form({ { "devoirWeight", "0" }, { "compositionWeight", "1" } }));
    EXPECT_TRUE(shows(example.body, "composition 9,75 → moyenne 9,75 · points avec coef. 3 : 29,25")) << example.body;
}

TEST(GradingSection, SavesWhatTheFieldsReadAndRefusesInOrder)
{
    TestWorkstation station;
    station.logIn("directeur");
    struct Case {
        std::string what;
        std::multimap<std::string, std::string> posted;
        std::string refusal;
    };
    // Each case breaks one rule of an otherwise valid default form, so the page must show that
    // rule's own message.
    std::vector<Case> refused {
        { "both weights nil", form({ { "devoirWeight", "0" }, { "compositionWeight", "" } }),
            "Les poids doivent être positifs et non tous nuls." },
        { "two mentions at 14", form({ { "mentionMin", "14" } }), "Deux mentions ne peuvent pas avoir le même seuil." },
        { "pass above good", form({ { "passThreshold", "15" } }),
            "Le seuil de réussite doit être inférieur au seuil « bonne moyenne »." },
        { "amber above green", form({ { "recoveryAmber", "85" } }), "Les seuils ambre doivent être inférieurs aux seuils verts." },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto response = station.post("/parametres/bareme", c.posted);
        EXPECT_TRUE(shows(response.body, c.refusal)) << response.body.substr(0, 300);
    }
    // Thresholds are kept in hundredths. 1000 is the default pass mark of 10, so none of the
    // refused posts reached the store.
    EXPECT_EQ(stored(station).passThreshold, 1000);

    // 12.5 is read as 12,50; 20,01 keeps the previous value; a delay of 0 becomes 14 and 120 becomes 90.
    auto saved = station.post("/parametres/bareme",
        form({ { "passThreshold", "12.5" }, { "goodThreshold", "20,01" }, { "catchUpDays", "120" }, { "compositionWeight", "3" } }));
    // A successful save answers with a 303 redirect.
    EXPECT_EQ(saved.status, 303);
    GradingScheme scheme = stored(station);
    // 12.5 with a point is read like 12,5 with a comma: both give 1250.
    EXPECT_EQ(scheme.passThreshold, 1250);
    EXPECT_EQ(scheme.goodThreshold, 1400);
    EXPECT_EQ(scheme.catchUpDays, 90);
    EXPECT_EQ(scheme.compositionWeight, 3);
    // compositionWeight and passThreshold are posted again with their saved values, so only
    // catchUpDays differs from the stored scheme.
    station.post("/parametres/bareme", form({ { "catchUpDays", "0" }, { "compositionWeight", "3" }, { "passThreshold", "12,5" } }));
    EXPECT_EQ(stored(station).catchUpDays, 14);
}

TEST(GradingSection, MentionRowsComeAndGoWithoutSaving)
{
    TestWorkstation station;
    station.logIn("directeur");
    auto added = station.post("/parametres/bareme/mentions", form({ { "mentionAction", "ajouter" } }));
    EXPECT_EQ(added.status, 200);
    // Counts the rows of a returned fragment by their mentionLabel inputs, one per row, searching
    // on from just after each hit.
    auto rows = [](const std::string& body) {
        std::size_t n = 0;
        for (auto at = body.find("name=\"mentionLabel\""); at != std::string::npos; at = body.find("name=\"mentionLabel\"", at + 1))
            ++n;
        return n;
    };
    // The four default rows plus the one added.
    EXPECT_EQ(rows(added.body), 5u);
    // The posted form is again the four default rows, not the five shown above. Removing index 0
    // therefore leaves three, and the first row, Très bien, is the one that goes.
    auto removed = station.post("/parametres/bareme/mentions", form({ { "mentionAction", "supprimer:0" } }));
    EXPECT_EQ(rows(removed.body), 3u);
    EXPECT_FALSE(shows(removed.body, "value=\"Très bien\""));
    EXPECT_TRUE(shows(removed.body, "aria-label=\"Supprimer la mention Bien\""));
    // Adding and removing only re-render the rows; the stored scheme still holds its four
    // mentions.
    EXPECT_EQ(stored(station).mentions.size(), 4u);
}

TEST(GradingSection, ReadOnlyWithoutTheRightToEdit)
{
    TestWorkstation station;
    // The censeur can open the page but gets none of its controls.
    station.logIn("censeur");
    auto page = station.get("/parametres/bareme");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(shows(page.body, "Seul le directeur peut modifier ces paramètres."));
    EXPECT_TRUE(shows(page.body, "<fieldset class=\"plain\" disabled>"));
    EXPECT_FALSE(shows(page.body, "Ajouter une mention"));
    // The post is refused without touching the store: the composition weight stays at the default
    // 2, and the refusal arrives as one notice.
    station.post("/parametres/bareme", form({ { "compositionWeight", "5" } }));
    EXPECT_EQ(stored(station).compositionWeight, 2);
    auto notices = station.app->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, "Seul le directeur peut modifier ces paramètres.");
}
