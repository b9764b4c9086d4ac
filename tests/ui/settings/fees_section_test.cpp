// "Frais & échéances" answered in-process: the working copy carried by the form, the save that writes only the
// changed classes or shows each class's first problem under its card, the refusal of a forged request; and the
// profile's "Finances" tab that shows the position.

#include "core/store.h"
#include "finance/fee_schedules.h"
#include "structure/classes.h"
#include "tests/ui/workstation.h"

using namespace moranda;
using support::TestWorkstation;

namespace {

// A plain substring search on the page body.
bool shows(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

struct FeesScreen : ::testing::Test {
    TestWorkstation station;
    SchoolYear year;
    std::vector<SchoolClass> classes;

    // Every class owes 3 × 100 000 GNF.
    FeesScreen()
    {
        {
            // The school year marked current; the fixture expects one to exist.
            ReadTx read(station.app->store());
            year = findRecords<SchoolYear>(read, "current", true).front();
            classes = classesOfYear(read, year.id);
        }
        std::map<std::string, std::vector<FeeTranche>> working;
        for (const auto& schoolClass : classes) {
            // Only amounts change here; each tranche keeps its id, label and due date.
            auto tranches = stored(schoolClass.id);
            for (auto& tranche : tranches)
                tranche.amount = 100000;
            working[schoolClass.id] = tranches;
        }
        Context ctx = station.founder();
        // One save for every class, by the founder; the tests count it as the first
        // settings.fees_update audit entry.
        saveFeeSchedules(ctx, year.id, working);
    }

    // Returns an empty list when the class has no schedule for the year.
    std::vector<FeeTranche> stored(const std::string& classId)
    {
        ReadTx read(station.app->store());
        auto schedule = scheduleOfClass(read, year.id, classId);
        return schedule ? schedule->tranches : std::vector<FeeTranche> {};
    }

    // The form as the page posts it: every class with its stored tranches, `changes` laid over them.
    std::multimap<std::string, std::string> form(const std::string& action,
        const std::map<std::string, std::string>& changes = {})
    {
        std::multimap<std::string, std::string> out { { "annee", year.id }, { "action", action } };
        for (const auto& schoolClass : classes) {
            // withTrancheIds gives each tranche an id, which the dereference of id below relies
            // on.
            auto tranches = withTrancheIds(stored(schoolClass.id));
            // An empty has.<class> marks a class with no tranches.
            out.emplace("has." + schoolClass.id, tranches.empty() ? "" : "1");
            out.emplace("n." + schoolClass.id, std::to_string(tranches.size()));
            for (std::size_t k = 0; k < tranches.size(); ++k) {
                auto suffix = "." + schoolClass.id + "." + std::to_string(k);
                // Keys read like amount.<class>.<k>; a matching entry in changes replaces the
                // stored value, otherwise the stored value is posted.
                auto value = [&](const std::string& name, const std::string& current) {
                    auto changed = changes.find(name + suffix);
                    out.emplace(name + suffix, changed == changes.end() ? current : changed->second);
                };
                value("id", *tranches[k].id);
                value("label", tranches[k].label);
                value("amount", std::to_string(tranches[k].amount));
                value("due", tranches[k].dueDate);
            }
        }
        return out;
    }

    // Counts the audit entries of fee saves only.
    std::size_t auditCount()
    {
        ReadTx read(station.app->store());
        return findRecords<AuditEntry>(read, "action", "settings.fees_update").size();
    }
};

}

TEST_F(FeesScreen, EveryClassOfTheYearHasItsCard)
{
    station.logIn("comptable");
    auto page = station.get("/parametres/frais");
    ASSERT_EQ(page.status, 200);
    for (const auto& schoolClass : classes)
        EXPECT_TRUE(shows(page.body, "aria-label=\"" + schoolClass.name + "\"")) << schoolClass.name;
    // 3 × 100 000 GNF, formatted with a narrow no-break space between thousands and a no-break
    // space before the currency.
    EXPECT_TRUE(shows(page.body, "Total 300\u202F000\u00A0GNF"));
    EXPECT_TRUE(shows(page.body, "Payer par mois (9 mensualités)"));
    // Nothing differs from the stored schedule, so the page offers no save.
    EXPECT_FALSE(shows(page.body, "Enregistrer")) << "nothing to save yet";
}

TEST_F(FeesScreen, SavesTheChangedClassOnlyOrShowsItsProblemUnderTheCard)
{
    station.logIn("comptable");
    const auto& first = classes.front();
    const auto& second = classes.at(1);
    auto prefix = "." + first.id + ".";

    auto refused = station.post("/parametres/frais/modifier",
        form("enregistrer", { { "amount" + prefix + "0", "150000" }, { "amount" + prefix + "1", "" } }));
    ASSERT_EQ(refused.status, 200);
    EXPECT_TRUE(shows(refused.body, "Tranche 2 : montant invalide.")) << "an empty amount reads as 0";
    EXPECT_EQ(auditCount(), 1u);

    // Amounts are accepted with a narrow no-break space, a plain space or no separator; each reads
    // as its digits.
    std::map<std::string, std::string> amounts { { "amount" + prefix + "0", "150\u202F000" },
        { "amount" + prefix + "1", "100 000" }, { "amount" + prefix + "2", "50000" },
        { "label" + prefix + "0", "Inscription" } };
    auto previewed = station.post("/parametres/frais/modifier", form("ajouter:" + first.id, amounts));
    ASSERT_EQ(previewed.status, 200);
    // The add action copies the last row, 50 000, so the preview totals 150 000 + 100 000 + 50 000
    // + 50 000 = 350 000.
    EXPECT_TRUE(shows(previewed.body, "Tranche 4")) << "a row like the last one";
    EXPECT_TRUE(shows(previewed.body, "1 classe modifiée"));
    EXPECT_TRUE(shows(previewed.body, "Total 350\u202F000\u00A0GNF"));
    // Add and other actions only redraw the working copy; nothing is written until the save.
    EXPECT_EQ(stored(first.id).front().amount, 100000) << "an action writes nothing";

    // Saving the same amounts without the add action keeps three tranches.
    auto saved = station.post("/parametres/frais/modifier", form("enregistrer", amounts));
    EXPECT_EQ(saved.status, 303);
    auto tranches = stored(first.id);
    ASSERT_EQ(tranches.size(), 3u);
    EXPECT_EQ(tranches[0].label + " " + std::to_string(tranches[0].amount) + " " + std::to_string(tranches[1].amount)
            + " " + std::to_string(tranches[2].amount),
        "Inscription 150000 100000 50000");
    EXPECT_EQ(*tranches[0].id, "tr-0") << "the wizard's tranches keep the id their position gave them";
    EXPECT_EQ(auditCount(), 2u);
    ReadTx read(station.app->store());
    auto second_ = scheduleOfClass(read, year.id, second.id);
    // Version 1 came from the wizard and 2 from the fixture's save; the test's save did not
    // rewrite this unchanged class.
    EXPECT_EQ(second_->meta.version, 2) << "written by the wizard, then once by the first save only";
}

TEST_F(FeesScreen, PaysByMonthAndAppliesToTheLevel)
{
    station.logIn("comptable");
    const auto& first = classes.front();
    auto prefix = "." + first.id + ".";
    std::map<std::string, std::string> amounts { { "amount" + prefix + "0", "400000" },
        { "amount" + prefix + "1", "300000" }, { "amount" + prefix + "2", "300000" } };
    // Paying by month spreads 400 000 + 300 000 + 300 000 = 1 000 000 over nine months; the test
    // checks only that rows of 111000 and 112000 appear.
    auto months = station.post("/parametres/frais/modifier", form("mois:" + first.id, amounts));
    ASSERT_EQ(months.status, 200);
    EXPECT_TRUE(shows(months.body, "value=\"111000\""));
    EXPECT_TRUE(shows(months.body, "value=\"112000\""));
    EXPECT_TRUE(shows(months.body, "Revenir en 3 tranches"));
}

TEST_F(FeesScreen, AForgedRequestCannotEditWithoutTheRight)
{
    station.logIn("secretaire");
    auto page = station.get("/parametres/frais");
    ASSERT_EQ(page.status, 200);
    EXPECT_FALSE(shows(page.body, "Ajouter une tranche"));
    // Without the editing right the form is shown read-only, its fields inside a disabled
    // fieldset.
    EXPECT_TRUE(shows(page.body, "<fieldset class=\"plain\" disabled>"));
    auto prefix = "." + classes.front().id + ".";
    std::map<std::string, std::string> amounts { { "amount" + prefix + "0", "1" }, { "amount" + prefix + "1", "1" },
        { "amount" + prefix + "2", "1" } };
    auto forged = station.post("/parametres/frais/modifier", form("enregistrer", amounts));
    // The forged save changes no amount and adds no audit entry.
    EXPECT_EQ(forged.status, 303) << "refused with the notice, back to the page";
    EXPECT_EQ(stored(classes.front().id).front().amount, 100000);
    EXPECT_EQ(auditCount(), 1u);
}

TEST_F(FeesScreen, TheProfileShowsTheFinancesTabToThoseWhoSeeTheFinances)
{
    const auto& schoolClass = classes.front();
    {
        Context ctx = station.founder();
        auto tranches = stored(schoolClass.id);
        // Tranches become 150 000, 100 000 and 50 000, still 300 000 in all.
        tranches[0].amount = 150000;
        tranches[2].amount = 50000;
        saveFeeSchedules(ctx, year.id, { { schoolClass.id, tranches } });
        Student student;
        student.id = "s1";
        student.matricule = "LSM-00-1";
        student.lastName = "SOW";
        student.firstName = "Awa";
        student.sex = "F";
        student.classId = schoolClass.id;
        student.status = StudentStatus::Inscrit;
        student.enrolledAt = year.startDate;
        // With the 10 % sibling discount, the net due is 300 000 − 30 000 = 270 000 GNF.
        student.discount = StudentDiscount { "fratrie", 10, "Remise fratrie −10 %", Json() };
        saveRecord(ctx, student);
    }
    station.logIn("comptable");
    auto page = station.get("/eleves/s1?onglet=finances");
    ASSERT_EQ(page.status, 200);
    for (const auto* text : { ">Finances</a>", "Dû net", "270\u202F000\u00A0GNF", "Remise fratrie −10 %", "Part payée",
             "au lieu de 150\u202F000\u00A0GNF", "Aucun paiement enregistré", "0 / 3 tranches" })
        EXPECT_TRUE(shows(page.body, text)) << text;

    // The secretary still opens the profile with a 200, but neither the tab nor its figures
    // appear.
    station.logIn("secretaire");
    auto other = station.get("/eleves/s1?onglet=finances");
    ASSERT_EQ(other.status, 200);
    EXPECT_FALSE(shows(other.body, ">Finances</a>"));
    EXPECT_FALSE(shows(other.body, "Dû net"));
}
