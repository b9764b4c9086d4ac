/*
 * Checks the tables that map each tone, role and student status to its stored text, and the
 * Coded<E> wrapper that carries such text through JSON and records. expectRoundTrip checks
 * parseTerm, storedText and Coded's JSON conversion against each other for every entry of a table.
 * The later tests pin the exact texts, the French labels, manager roles and status tones, and show
 * that an unknown text is kept verbatim, matches no value and writes back unchanged.
 */
#include "core/permissions.h"
#include "core/records.h"
#include "core/student_status.h"
#include "core/vocabulary.h"

#include <gtest/gtest.h>

#include <set>

namespace moranda {
namespace {

    // Every value of a table reads back from its stored text, and no two values share a text.
    template <class E> void expectRoundTrip()
    {
        std::set<std::string_view> keys;
        // The default E passed to vocabulary only picks which table is walked.
        for (const auto& entry : vocabulary(E {})) {
            EXPECT_EQ(parseTerm<E>(entry.key), entry.value) << entry.key;
            EXPECT_EQ(storedText(entry.value), entry.key);
            // set::insert reports false for a key already present, which catches two values
            // sharing one text.
            EXPECT_TRUE(keys.insert(entry.key).second) << entry.key << " twice";
            // Coded<E> must become a JSON string equal to the stored key and convert back to the
            // same value.
            Json sent = Coded<E>(entry.value);
            EXPECT_EQ(sent, Json(std::string(entry.key)));
            EXPECT_EQ(sent.get<Coded<E>>(), entry.value) << entry.key;
        }
    }

}

TEST(Vocabulary, EveryTableRoundTripsItsValues)
{
    expectRoundTrip<Tone>();
    expectRoundTrip<Role>();
    expectRoundTrip<StudentStatus>();
}

TEST(Vocabulary, TonesAreTheStylesheetsClassNames)
{
    const std::pair<Tone, const char*> cases[] = { { Tone::Neutral, "neutral" }, { Tone::Info, "info" },
        { Tone::Success, "success" }, { Tone::Warning, "warning" }, { Tone::Danger, "danger" } };
    // The size check ensures that no tone exists beyond these five.
    ASSERT_EQ(vocabulary(Tone {}).size(), std::size(cases));
    for (const auto& [tone, css] : cases)
        EXPECT_EQ(storedText(tone), css);
}

TEST(Vocabulary, RolesAreStoredAndLabelledAsBefore)
{
    struct Case {
        Role role;
        const char* stored;
        const char* label;
    };
    const Case cases[] = {
        { Role::Fondateur, "fondateur", "Fondateur" },
        { Role::Admin, "admin", "Administrateur" },
        { Role::Directeur, "directeur", "Directeur général" },
        { Role::Proviseur, "proviseur", "Proviseur" },
        { Role::DirecteurEtudes, "directeur_etudes", "Directeur des études" },
        { Role::Censeur, "censeur", "Censeur" },
        { Role::Surveillant, "surveillant", "Surveillant général" },
        { Role::Comptable, "comptable", "Comptable" },
        { Role::Secretaire, "secretaire", "Secrétaire" },
        { Role::Enseignant, "enseignant", "Enseignant" },
    };
    ASSERT_EQ(vocabulary(Role {}).size(), std::size(cases));
    for (const auto& c : cases) {
        EXPECT_EQ(storedText(c.role), c.stored);
        EXPECT_EQ(roleLabel(c.stored), c.label);
    }
    // Among these, only fondateur, admin and directeur count as managers; an unknown role and the
    // empty text do not.
    const std::pair<const char*, bool> managers[] = { { "fondateur", true }, { "admin", true }, { "directeur", true },
        { "proviseur", false }, { "enseignant", false }, { "intendant", false }, { "", false } };
    for (const auto& [role, manager] : managers)
        EXPECT_EQ(isManagerRole(role), manager) << role;
}

TEST(Vocabulary, StudentStatusesCarryTheirLabelAndBadgeTone)
{
    struct Case {
        const char* stored;
        const char* label;
        const char* tone;
        bool active;
    };
    const Case cases[] = {
        { "preinscrit", "Pré-inscrit (1er versement attendu)", "warning", true },
        { "inscrit", "Inscrit", "success", true },
        { "reinscription", "Réinscription en attente", "warning", true },
        { "transfere", "Transféré", "neutral", false },
        { "archive", "Archivé", "neutral", false },
        // A text this version does not know is shown as it is, without colour, and counts as present.
        { "suspendu", "suspendu", "neutral", true },
        { "", "", "neutral", true },
    };
    for (const auto& c : cases) {
        // fromText accepts any text; an unknown one gets itself as its label, the neutral tone,
        // and counts as active.
        auto status = Coded<StudentStatus>::fromText(c.stored);
        EXPECT_EQ(studentStatusLabel(status), c.label) << c.stored;
        EXPECT_EQ(storedText(studentStatusTone(status)), c.tone) << c.stored;
        EXPECT_EQ(isActiveStatus(status), c.active) << c.stored;
    }
}

TEST(Vocabulary, AnUnknownStoredTextIsKeptAndMatchesNoValue)
{
    // An unknown role keeps its text, equals no table value and is granted no permission.
    auto role = Coded<Role>::fromText("intendant");
    EXPECT_FALSE(role.known());
    EXPECT_EQ(role.text(), "intendant");
    for (const auto& entry : vocabulary(Role {}))
        EXPECT_FALSE(role == entry.value) << entry.key;
    EXPECT_EQ(roleLabel("intendant"), "intendant");
    EXPECT_FALSE(hasPermission("intendant", "students.view"));
    // A default Coded holds no value and the empty text.
    EXPECT_FALSE(Coded<Role>().known());
    EXPECT_EQ(Coded<Role>().text(), "");
}

TEST(Vocabulary, RecordsWriteBackTheTextTheyRead)
{
    const Json storedUser = { { "id", "u1" }, { "login", "a.bah" }, { "role", "intendant" }, { "active", true } };
    // Reading a User keeps the unknown role text so that writing it back does not lose it.
    User user = storedUser.get<User>();
    EXPECT_FALSE(user.role.known());
    EXPECT_EQ(Json(user)["role"], "intendant");

    User teacher = Json { { "id", "u2" }, { "role", "enseignant" } }.get<User>();
    EXPECT_TRUE(teacher.role == Role::Enseignant);
    // Assigning an enum value replaces the text that will be written.
    teacher.role = Role::Comptable;
    EXPECT_EQ(Json(teacher)["role"], "comptable");

    Student student = Json { { "id", "s1" }, { "status", "suspendu" } }.get<Student>();
    EXPECT_EQ(student.status.text(), "suspendu");
    EXPECT_EQ(Json(student)["status"], "suspendu");
    // A known stored text reads back as its enum value.
    student = Json { { "id", "s1" }, { "status", "archive" } }.get<Student>();
    EXPECT_TRUE(student.status == StudentStatus::Archive);

    // A text that is not a string is refused as any wrongly typed field of a record is.
    EXPECT_THROW((Json { { "id", "s1" }, { "status", 3 } }.get<Student>()), Json::type_error);
}

}
