/*
 * Tests the school identity form. validateIdentity reports one problem per bad field, in form
 * order, and schoolIdentifierProblem checks a typed school identifier against its check character.
 * toggleCycle and setHeadTitle keep the cycle list and head titles consistent, and
 * changedFieldCount compares two versions. saveIdentity normalises the identity, audits the change
 * and renames the school in the local school list. validIdentity and fieldsOf let each case change
 * one field and compare problems as "field : message" text; the save tests run against a
 * TestSchool store and a SessionKeyValues holding the school list.
 */
#include "core/identity.h"
#include "core/key_values.h"
#include "core/schools.h"
#include "core/store.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

namespace {

// Defaults plus the two fields the cases show as required, so a copy changed in one field reports
// only that field's problem.
Json validIdentity()
{
    Json identity = identityDefaults();
    identity["name"] = "Lycée Sainte-Marie";
    identity["acronym"] = "LSM";
    return identity;
}

std::vector<std::string> fieldsOf(const std::vector<FieldProblem>& problems)
{
    std::vector<std::string> fields;
    for (const auto& problem : problems)
        fields.push_back(problem.field + " : " + problem.message);
    return fields;
}

}

TEST(Identity, EachFieldRefusedWithItsMessage)
{
    struct Case {
        const char* field;
        Json value;
        std::vector<std::string> problems;
    };
    const std::string wrongIdentifier
        = "nif : Identifiant Moranda mal recopié : vérifiez chaque caractère (il ne contient ni I, ni L, ni O, ni U).";
    // Acronyms are trimmed before the 2-to-6 check, and lowercase ASCII passes (" lsm2 " is
    // accepted), while accented letters and hyphens are refused. A bare "+224" prefix counts as an
    // empty phone, but "+224 62245189", with eight digits, is refused.
    const Case cases[] = {
        { "name", "   ", { "name : Le nom de l'établissement est obligatoire." } },
        { "acronym", "L", { "acronym : Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres." } },
        { "acronym", "LYCEESM", { "acronym : Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres." } },
        { "acronym", "LS-M", { "acronym : Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres." } },
        { "acronym", "élsm", { "acronym : Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres." } },
        { "acronym", " lsm2 ", {} },
        { "cycles", Json::array(), { "cycles : Cochez au moins un cycle." } },
        { "phone", "+224", {} },
        { "phone", "622 45 18 90", {} },
        { "phone", "+224 62245189", { "phone : Numéro guinéen invalide" } },
        { "email", "contact@lsm", { "email : Adresse e-mail invalide." } },
        { "email", " contact@lsm.gn ", {} },
        { "nif", "123 456 789", {} },
        { "nif", "MO-ABC123N", { wrongIdentifier } },
    };
    for (const auto& c : cases) {
        Json identity = validIdentity();
        identity[c.field] = c.value;
        // The input is streamed into the failure message so a failing case names its field and
        // value.
        EXPECT_EQ(fieldsOf(validateIdentity(identity)), c.problems) << c.field << " = " << c.value;
    }
}

TEST(Identity, ProblemsFollowTheOrderOfTheForm)
{
    // The keys are written in the reverse of the form order, and the expected list is not
    // alphabetical either. The problems must still come back in form order.
    Json identity { { "email", "x" }, { "phone", "12" }, { "nif", "MO-1" }, { "cycles", Json::array() },
        { "acronym", "" }, { "name", "" } };
    std::vector<std::string> fields;
    for (const auto& problem : validateIdentity(identity))
        fields.push_back(problem.field);
    EXPECT_EQ(fields, (std::vector<std::string> { "name", "acronym", "cycles", "nif", "phone", "email" }));
}

TEST(Identity, SchoolIdentifierIsRecognisedAndChecked)
{
    // MOABC123M and MOZZZZZZS carry their check characters, worked out by hand.
    const std::string wrong
        = "Identifiant Moranda mal recopié : vérifiez chaque caractère (il ne contient ni I, ni L, ni O, ni U).";
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        { "MO-ABC123M", std::nullopt },
        { "  mo abc123m ", std::nullopt },
        { "MOABC123M", std::nullopt },
        { "MO-ABC-123-M", std::nullopt },
        { "MO-ZZZZZZS", std::nullopt },
        { "MO-ABC123N", wrong },
        { "MO-BAC123M", wrong },
        { "MO-ABCI23M", wrong },
        { "MO-ABC12", wrong },
        { "MO ABC1234M", wrong },
        { "MOABC123N", wrong },
        { "MOZZZZZZT", wrong },
        { "123456789", std::nullopt },
        { "123 456 789", std::nullopt },
        { "MOABC12", std::nullopt },
        { "Moranda", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [typed, problem] : cases)
        EXPECT_EQ(schoolIdentifierProblem(typed), problem) << typed;
}

TEST(Identity, CyclesStayInCatalogueOrderAndTheHighestGivesTheHeadTitle)
{
    // identityDefaults holds lycee as its only cycle, since removing it leaves an empty list.
    // headTitle keeps its last value rather than being cleared.
    Json identity = toggleCycle(identityDefaults(), "lycee", false);
    EXPECT_EQ(identity["cycles"], Json::array());
    EXPECT_EQ(identity["headTitle"], "Proviseur") << "no cycle left: the title stays";

    identity = toggleCycle(identity, "college", true);
    identity = toggleCycle(identity, "primaire", true);
    // Cycles stay in catalogue order whatever order they are ticked in. Each newly ticked cycle
    // gets its default title in headTitles.
    EXPECT_EQ(identity["cycles"], Json::array({ "primaire", "college" }));
    EXPECT_EQ(identity["headTitles"], (Json { { "primaire", "Directeur" }, { "college", "Principal" } }));
    // headTitle follows the highest ticked cycle, here college.
    EXPECT_EQ(identity["headTitle"], "Principal");

    identity = setHeadTitle(identity, "primaire", "Proviseur");
    EXPECT_EQ(identity["headTitles"]["primaire"], "Proviseur");
    EXPECT_EQ(identity["headTitle"], "Principal") << "primaire is not the highest cycle";

    identity = setHeadTitle(identity, "college", "Directeur");
    EXPECT_EQ(identity["headTitle"], "Directeur");

    // Unticking removes college from cycles but, as the lines after show, not from headTitles.
    identity = toggleCycle(identity, "college", false);
    EXPECT_EQ(identity["headTitle"], "Proviseur") << "primaire is now the highest";
    identity = toggleCycle(identity, "college", true);
    EXPECT_EQ(identity["headTitles"]["college"], "Directeur") << "a title already chosen is kept";
    EXPECT_EQ(identity["headTitle"], "Directeur");

    // maternelle sorts before primaire and, not being the highest, leaves headTitle on college's
    // title.
    identity = toggleCycle(identity, "maternelle", true);
    EXPECT_EQ(identity["cycles"], Json::array({ "maternelle", "primaire", "college" }));
    EXPECT_EQ(identity["headTitle"], "Directeur");
}

TEST(Identity, ChangedFieldCountComparesTopLevelFieldsOfBothObjects)
{
    struct Case {
        Json before;
        Json after;
        int count;
    };
    // Fields are compared over the union of keys. A null counts as absent, and values of different
    // JSON types differ (1 against "1"). Object key order is ignored, while array order counts. In
    // the fifth case a is removed, b changes and c is added, giving 3.
    const Case cases[] = {
        { Json { { "a", 1 } }, Json { { "a", 1 } }, 0 },
        { Json { { "a", 1 } }, Json { { "a", "1" } }, 1 },
        { Json { { "a", 1 } }, Json::object(), 1 },
        { Json { { "a", nullptr } }, Json::object(), 0 },
        { Json { { "a", 1 }, { "b", 2 } }, Json { { "b", 3 }, { "c", 4 } }, 3 },
        { Json { { "m", { { "x", 1 }, { "y", 2 } } } }, Json { { "m", { { "y", 2 }, { "x", 1 } } } }, 0 },
        { Json { { "l", { 1, 2 } } }, Json { { "l", { 2, 1 } } }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(changedFieldCount(c.before, c.after), c.count) << c.before << " → " << c.after;
}

TEST(IdentitySave, StoresTheNormalisedIdentityAuditsWithoutImagesAndRenamesTheSchool)
{
    TestSchool school;
    SessionKeyValues local;
    auto ctx = school.context();
    Json identity = validIdentity();
    identity["name"] = "  Lycée Sainte-Marie ";
    identity["acronym"] = "lsm";
    identity["phone"] = "+224";
    identity["logo"] = "data:image/png;base64,iVBORw0KGgo=";
    identity["stamps"] = Json { { "seal", Json::array({ "data:image/png;base64,AAAA", "texte" }) } };
    Json stored = saveIdentity(ctx, local, identity, 1773049260000);
    EXPECT_EQ(stored["name"], "Lycée Sainte-Marie");
    EXPECT_EQ(stored["acronym"], "LSM");
    // A phone holding only the country prefix is stored as empty.
    EXPECT_EQ(stored["phone"], "");
    // A second school is registered directly, so the final listing shows saveIdentity renaming its
    // own entry without touching the other.
    recordSchool(local, "ecole-a1", "Collège Horizon", 1773049270000);

    school.realClock.advance(3600000);
    Json changed = stored;
    changed["name"] = "Lycée Sainte-Marie de Kaloum";
    changed["city"] = "Kaloum";
    // The second save changes name and city; the third adds only the motto. This gives the 2-field
    // and 1-field summaries.
    saveIdentity(ctx, local, changed, 1773052860000);
    school.realClock.advance(60000);
    changed["motto"] = "Discipline — Travail — Réussite";
    saveIdentity(ctx, local, changed, 1773052860000);

    ReadTx read(*school.store);
    // Only the last version stays in settings, but each save left its own audit row.
    EXPECT_EQ(read.get("settings", "identity").value()["value"], changed);
    Query byTime;
    byTime.table = "audit";
    // Ordered by time, so audits[i] is the i-th save.
    auto audits = read.select(byTime.order("at"));
    ASSERT_EQ(audits.size(), 3u);
    for (const auto& audit : audits) {
        EXPECT_EQ(audit["action"], "settings.update");
        EXPECT_EQ(audit["entity"], "settings");
        EXPECT_EQ(audit["entityId"], "identity");
    }
    EXPECT_EQ(audits[0]["summary"], "Identité de l'établissement modifiée (4 champs)")
        << "name, acronym, logo and stamps differ from the defaults; the bare prefix is no telephone";
    EXPECT_EQ(audits[1]["summary"], "Identité de l'établissement modifiée (2 champs)");
    EXPECT_EQ(audits[2]["summary"], "Identité de l'établissement modifiée (1 champ)");

    // before and after are stored as JSON text and are parsed back here.
    Json before = Json::parse(audits[1]["before"].get<std::string>());
    Json after = Json::parse(audits[1]["after"].get<std::string>());
    EXPECT_EQ(before["name"], "Lycée Sainte-Marie");
    EXPECT_EQ(after["name"], "Lycée Sainte-Marie de Kaloum");
    // Every data-address image is replaced by "[image]", inside nested arrays too, while plain
    // strings beside it are kept.
    for (const Json* version : { &before, &after }) {
        EXPECT_EQ((*version)["logo"], "[image]");
        EXPECT_EQ((*version)["stamps"]["seal"], Json::array({ "[image]", "texte" }));
        EXPECT_EQ(version->dump().find("data:"), std::string::npos);
    }

    auto schools = listSchools(local);
    ASSERT_EQ(schools.size(), 2u);
    EXPECT_EQ(schools[0].key, "ecole-a1");
    EXPECT_EQ(schools[1].key, "default");
    // The default entry takes the name from the latest save.
    EXPECT_EQ(schools[1].name, "Lycée Sainte-Marie de Kaloum");
    EXPECT_EQ(schools[1].addedAt, "2026-03-09T10:41:00.000Z");
}

TEST(IdentitySave, RefusalsWriteNothing)
{
    TestSchool school;
    SessionKeyValues local;
    Json identity = validIdentity();

    auto proviseur = school.context("u-pro", "M. Bah", "proviseur");
    // The proviseur role has no right to save the identity.
    EXPECT_EQ(refusal([&] { saveIdentity(proviseur, local, identity, 0); }),
        "Vous n'avez pas les droits pour cette action.");

    auto director = school.context();
    identity["email"] = "contact@lsm";
    identity["phone"] = "5";
    // InvalidFields carries every problem in form order, and what() gives the first one, here the
    // phone.
    try {
        saveIdentity(director, local, identity, 0);
        ADD_FAILURE() << "an invalid identity was saved";
    } catch (const InvalidFields& refused) {
        EXPECT_STREQ(refused.what(), "Numéro guinéen invalide");
        EXPECT_EQ(fieldsOf(refused.problems()),
            (std::vector<std::string> { "phone : Numéro guinéen invalide", "email : Adresse e-mail invalide." }));
    }

    // Neither refusal stored the identity, wrote an audit row or added a school entry.
    ReadTx read(*school.store);
    EXPECT_FALSE(read.get("settings", "identity").has_value());
    EXPECT_EQ(read.count("audit"), 0);
    EXPECT_TRUE(listSchools(local).empty());
}
