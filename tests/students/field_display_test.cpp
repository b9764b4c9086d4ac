// How a field of a record reads in the history, the journal and the conflict cards: the label of the form and
// the value as the screens show it, never an identifier, a code or a stored format.

#include "core/history.h"
#include "core/store.h"
#include "students/students.h"
#include "tests/students/students_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::StudentsSchool;

namespace {

// U+202F narrow no-break space. The expected texts put it between a number and its percent sign,
// and between thousands groups of an amount. It is spliced in by concatenation, so each row of the
// table shows where it sits.
const std::string kNarrow = "\u202F";

// One row of the table: the table and field as stored, the raw Json value, then the label and the
// text a screen should show. The table may be singular ("student", "user") as well as plural. The
// classId rows show that both spellings give the same result.
struct Case {
    const char* table;
    const char* field;
    Json value;
    std::string label;
    std::string shown;
};

}

// Values that point at other records are resolved against the fixture. c7b reads as the class
// name, and a class id with no record reads as "fiche supprimée". u-prof reads as the teacher's
// civility and name, and y25 reads as the year label. An empty string and null both read as an em
// dash. Codes map to French labels, ISO dates turn into day/month/year, and phone numbers are
// grouped after the +224 prefix.
TEST(FieldDisplay, LabelsAndValuesReadAsOnTheForms)
{
    StudentsSchool s;
    const std::vector<Case> cases {
        { "students", "classId", "c7b", "Classe", "7e B" },
        { "student", "classId", "c7b", "Classe", "7e B" },
        { "students", "classId", "classe-effacee", "Classe", "fiche supprimée" },
        { "students", "pastClassIds", Json::array({ "c6a", "c7a" }), "Classes précédentes", "6e A, 7e A" },
        { "students", "sex", "M", "Sexe", "Garçon" },
        { "students", "sex", "F", "Sexe", "Fille" },
        { "students", "status", "inscrit", "Statut", "Inscrit" },
        { "students", "status", "preinscrit", "Statut", "Pré-inscrit (1er versement attendu)" },
        { "students", "archiveReason", "erreur_saisie", "Motif d’archivage", "Fiche créée par erreur" },
        { "students", "birthDate", "2012-04-07", "Date de naissance", "07/04/2012" },
        { "students", "enrolledAt", "2025-10-01", "Date d'inscription", "01/10/2025" },
        { "students", "bloodGroup", "O+", "Groupe sanguin", "O+" },
        { "students", "guardianPhone", "+224622451890", "Téléphone du tuteur", "+224 622 45 18 90" },
        { "students", "guardianPhone", "", "Téléphone du tuteur", "—" },
        { "students", "phone", nullptr, "Téléphone", "—" },
        { "students", "repeating", true, "Redoublant(e)", "oui" },
        { "students", "discount", Json { { "kind", "fratrie" }, { "percent", 25 }, { "label", "Remise fratrie 25 %" } },
            "Réduction sur les frais", "Remise fratrie, 25" + kNarrow + "%, Remise fratrie 25 %" },
        { "students", "contacts",
            Json::array({ { { "relation", "mere" }, { "name", "Aïssatou Bah" }, { "phone", "+224655001122" },
                { "channels", Json::array({ "sms", "email" }) } } }),
            "Parents à prévenir", "Mère, Aïssatou Bah, +224 655 00 11 22, SMS, E-mail" },
        { "classes", "mainTeacherId", "u-prof", "Professeur principal", "M. Keïta" },
        { "classes", "yearId", "y25", "Année scolaire", "2025–2026" },
        { "classes", "cycle", "college", "Cycle", "Collège" },
        { "classes", "order", 3, "Ordre d'affichage", "3" },
        { "subjects", "order", 3, "Ordre sur le bulletin", "3" },
        { "users", "role", "secretaire", "Rôle", "Secrétaire" },
        { "user", "personalPhone", "+224622000000", "Téléphone personnel", "+224 622 00 00 00" },
        { "users", "active", false, "Actif", "non" },
        { "feeSchedules", "tranches",
            Json::array({ { { "id", "t1" }, { "label", "Tranche 1" }, { "amount", 100000 }, { "dueDate", "2025-10-15" } } }),
            "Échéances", "Tranche 1, 100" + kNarrow + "000\u00A0GNF, 15/10/2025" },
        { "terms", "closedAt", "2026-03-09T09:41:00.000Z", "Clôturée le", "09/03/2026 à 09:41" },
        { "settings", "status", "prive", "Statut", "Privé" },
        { "settings", "cycles", Json::array({ "primaire", "college" }), "Cycles", "Primaire, Collège" },
    };
    // A single read transaction serves every row. Resolving class, user and year ids needs the
    // store, which the fixture has already filled.
    ReadTx read(*s.school.store);
    for (const auto& c : cases) {
        auto shown = displayField(read, c.table, c.field, c.value);
        // Inside the loop, ASSERT_TRUE leaves the whole test on the first row with no display, so
        // later rows are not checked. The streamed table.field names that row.
        ASSERT_TRUE(shown.has_value()) << c.table << "." << c.field;
        EXPECT_EQ(shown->label, c.label) << c.table << "." << c.field;
        EXPECT_EQ(shown->value, c.shown) << c.table << "." << c.field << " = " << c.value.dump();
    }
}

// displayField gives no value at all for bookkeeping and secret fields, whatever value is passed.
// So such fields never reach a history line or a conflict card.
TEST(FieldDisplay, InternalFieldsAreNeverShown)
{
    StudentsSchool s;
    ReadTx read(*s.school.store);
    // Every name in this list is tried on the students table with the same dummy value "x".
    for (const char* field : { "id", "searchKey", "photoId", "passwordHash", "passwordSalt", "pinHash", "pinSalt",
             "updatedAt", "updatedBy", "deviceId", "version", "lastLoginAt", "recoveryHash" })
        EXPECT_FALSE(displayField(read, "students", field, "x").has_value()) << field;
    // Inside a record, hidden parts are left out of the value as well.
    auto decision = displayField(read, "students", "history",
        Json::array({ { { "yearId", "y24" }, { "classId", "c6a" }, { "decision", "admis" }, { "average", 1250 }, { "id", "h1" } } }));
    // The stored history entry is an array of objects. Its id key "h1" is left out of the text,
    // and the remaining parts are joined with ", " in the order year, class, decision, average.
    ASSERT_TRUE(decision.has_value());
    // The year and class ids resolve to their labels and the decision code to "Admis". The stored
    // average 1250 is expected as "12,5", with a French decimal comma.
    EXPECT_EQ(decision->value, "2024–2025, 6e A, Admis, 12,5");
}

// A student changed through the form: the history reads like a sentence, with no identifier, no stored code,
// no English field name and no internal field.
TEST(FieldDisplay, StudentHistoryThroughTheForm)
{
    // s1 starts in c7a with only names, status and enrolment date, so the form's save adds a birth
    // date, a guardian and a phone. It also moves the student to c7b. Each of these must appear as
    // an old/new pair under its form label.
    StudentsSchool s;
    s.addStudent("s1", "BAH", "Awa", "c7a");
    StudentInput input;
    input.lastName = "BAH";
    input.firstName = "Awa";
    input.sex = "F";
    input.birthDate = "2012-04-07";
    input.guardianName = "M. Mamadou Bah";
    input.guardianPhone = "622451890";
    input.classId = "c7b";
    input.status = StudentStatus::Inscrit;
    input.enrolledAt = "2025-10-01";
    // The guardian phone is typed without a country prefix. The history is expected to show it
    // with the +224 prefix and grouped digits.
    saveStudent(s.ctx, "s1", input, "y25");

    ReadTx read(*s.school.store);
    // The test reads the first entry recordHistory returns, which here carries the changes written
    // by saveStudent.
    auto history = recordHistory(read, "s1");
    ASSERT_FALSE(history.empty());
    using Values = std::pair<std::string, std::string>;
    // The map is keyed by label, so two changes with the same label would keep only the last one.
    std::map<std::string, Values> changes;
    for (const auto& change : history.front().changes)
        changes[change.label] = { change.oldValue, change.newValue };
    EXPECT_EQ(changes["Classe"], Values("7e A", "7e B"));
    EXPECT_EQ(changes["Date de naissance"], Values("—", "07/04/2012"));
    EXPECT_EQ(changes["Téléphone du tuteur"], Values("—", "+224 622 45 18 90"));
    EXPECT_EQ(changes["Tuteur"], Values("—", "M. Mamadou Bah"));
    // Every label and value is checked for leaks. No raw field name, no class id fragment "c7",
    // and no ISO date fragment such as the "-10-" that an October date like enrolledAt would show
    // unformatted.
    for (const auto& [label, values] : changes) {
        EXPECT_NE(label, "searchKey");
        EXPECT_NE(label, "guardianKey");
        for (const auto& value : { values.first, values.second }) {
            EXPECT_EQ(value.find("c7"), std::string::npos) << label << " : " << value;
            EXPECT_EQ(value.find("-10-"), std::string::npos) << label << " : " << value;
        }
    }
}
