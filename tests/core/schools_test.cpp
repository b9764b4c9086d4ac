/*
 * Exercises the list of known schools kept as a JSON array under "mo.schools" in a
 * SessionKeyValues store, along with the active school key, generated keys and the dialog entries.
 * recordSchool and forgetSchool edit the list, and listSchools reads it back while skipping bad
 * entries. schoolChoices and otherSchools build display lines from the same list.
 */
#include "core/data_folder.h"
#include "core/key_values.h"
#include "core/schools.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

std::vector<std::string> keysOf(const std::vector<KnownSchool>& schools)
{
    std::vector<std::string> keys;
    for (const auto& school : schools)
        keys.push_back(school.key);
    return keys;
}

// One line per choice: key, name, added text and " | Actuel" on the open school.
std::vector<std::string> linesOf(const std::vector<SchoolChoice>& choices)
{
    std::vector<std::string> lines;
    for (const auto& choice : choices)
        lines.push_back(choice.key + " | " + choice.name + " | " + choice.added + (choice.current ? " | Actuel" : ""));
    return lines;
}

}

TEST(Schools, RecordingMovesAnEntryToTheEndAndForgettingRemovesIt)
{
    SessionKeyValues local;
    EXPECT_TRUE(listSchools(local).empty());
    // With nothing recorded the active key is "default".
    EXPECT_EQ(activeSchoolKey(local), "default");

    recordSchool(local, "default", "Lycée Sainte-Marie", 1773049260000);
    recordSchool(local, "ecole-b", "Collège Horizon", 1773049260000);
    recordSchool(local, "ecole-c", "", 1773049260000);
    // Recording a key already listed moves it to the end with the new name and time, and the
    // millisecond time is kept as an ISO UTC string.
    recordSchool(local, "default", "Lycée Sainte-Marie de Kaloum", 1773135660000);
    auto schools = listSchools(local);
    EXPECT_EQ(keysOf(schools), (std::vector<std::string> { "ecole-b", "ecole-c", "default" }));
    EXPECT_EQ(schools.back().name, "Lycée Sainte-Marie de Kaloum");
    EXPECT_EQ(schools.back().addedAt, "2026-03-10T09:41:00.000Z");

    forgetSchool(local, "ecole-b");
    // Forgetting an unlisted key changes nothing.
    forgetSchool(local, "ecole-inconnue");
    EXPECT_EQ(keysOf(listSchools(local)), (std::vector<std::string> { "ecole-c", "default" }));
}

TEST(Schools, UnreadableListsReadAsEmptyAndUnsafeKeysAreLeftOut)
{
    SessionKeyValues local;
    // Text that is not a JSON array reads as an empty list.
    for (const char* stored : { "pas du json", "{\"key\":\"default\"}", "42", "" }) {
        local.set("mo.schools", stored);
        EXPECT_TRUE(listSchools(local).empty()) << stored;
    }
    // Only the valid entry survives: a path-like key, a string item, an entry without a key and an
    // uppercase key are each dropped.
    local.set("mo.schools",
        R"([{"key":"../../etc","name":"x"},{"key":"ecole-a1","name":"A"},"texte",{"name":"sans clé"},)"
        R"({"key":"Ecole-B"}])");
    EXPECT_EQ(keysOf(listSchools(local)), std::vector<std::string> { "ecole-a1" });
}

TEST(Schools, NewKeysAreTheTimeInBase36)
{
    // Keys are "ecole-" plus the time in base 36, with digits 0-9 then a-z: 35 is z, and 1297 =
    // 36·36 + 1 is 101.
    EXPECT_EQ(newSchoolKey(0), "ecole-0");
    EXPECT_EQ(newSchoolKey(35), "ecole-z");
    EXPECT_EQ(newSchoolKey(36 * 36 + 1), "ecole-101");
    // 1773049260000 = 22·36^7 + 22·36^6 + 18·36^5 + 35·36^4 + 27·36^3 + 0·36^2 + 29·36 + 12
    std::string key = newSchoolKey(1773049260000);
    EXPECT_EQ(key, "ecole-mmizr0tc");
    EXPECT_EQ(safeSchoolKey(key), key);
}

TEST(Schools, SwitchingAcceptsOnlyKeysThatCanNameADatabase)
{
    SessionKeyValues local;
    switchSchool(local, "ecole-mmizr0tc");
    EXPECT_EQ(activeSchoolKey(local), "ecole-mmizr0tc");
    switchSchool(local, "default");
    EXPECT_EQ(activeSchoolKey(local), "default");
    // Both calls refuse a key with a path character, nothing after the prefix, capitals or no
    // text, and a refused switch leaves the active key as it was.
    for (const char* key : { "../autre", "ecole-", "Ecole-A", "ecole-a/b", "" }) {
        EXPECT_THROW(switchSchool(local, key), std::invalid_argument) << key;
        EXPECT_THROW(recordSchool(local, key, "x", 0), std::invalid_argument) << key;
    }
    EXPECT_EQ(activeSchoolKey(local), "default");
}

TEST(Schools, DialogShowsTheOpenSchoolFirstWhenTheListLacksIt)
{
    SessionKeyValues local;
    recordSchool(local, "ecole-b", "Collège Horizon", 1773049260000);
    recordSchool(local, "ecole-c", "", 1773135660000);

    // When the open key is not listed it comes first with the given name, or "Établissement
    // actuel" if blank, and no added text. A listed open key is only marked Actuel and keeps its
    // stored name. Unnamed entries read "Établissement sans nom".
    EXPECT_EQ(linesOf(schoolChoices(local, "default", "Lycée Sainte-Marie")),
        (std::vector<std::string> { "default | Lycée Sainte-Marie |  | Actuel",
            "ecole-b | Collège Horizon | Ajouté le 09/03/2026",
            "ecole-c | Établissement sans nom | Ajouté le 10/03/2026" }));
    EXPECT_EQ(linesOf(schoolChoices(local, "default", "")).front(), "default | Établissement actuel |  | Actuel");
    EXPECT_EQ(linesOf(schoolChoices(local, "ecole-c", "Nom ouvert")),
        (std::vector<std::string> { "ecole-b | Collège Horizon | Ajouté le 09/03/2026",
            "ecole-c | Établissement sans nom | Ajouté le 10/03/2026 | Actuel" }));

    // otherSchools leaves out the given key and may return an empty list.
    EXPECT_EQ(linesOf(otherSchools(local, "ecole-b")),
        std::vector<std::string> { "ecole-c | Établissement sans nom | Ajouté le 10/03/2026" });

    SessionKeyValues alone;
    recordSchool(alone, "default", "Lycée Sainte-Marie", 1773049260000);
    EXPECT_TRUE(otherSchools(alone, "default").empty());
}
