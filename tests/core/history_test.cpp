/*
 * Exercises the audit trail's two read views and its restore path. recordHistory turns one
 * record's audit rows into entries of labelled, formatted field changes. auditJournal filters and
 * pages every audit row. restoreHistoryValue writes an old value back only through a restorer
 * registered for its table. Each test builds a TestSchool, writes audits through a context, and
 * advances or sets the test clock so rows get distinct times, then reads everything back inside a
 * ReadTx. Hidden fields such as password and PIN hashes and the version counter must not surface
 * in either view.
 */
#include "core/errors.h"
#include "core/history.h"
#include "core/store.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

TEST(History, ListsChangedValuesNewestFirstWithoutSecrets)
{
    TestSchool school;
    // The workstation set here supplies the "P1" device that ends the entry heading.
    school.store->setWorkstation({ "dev-1", "P1" });
    auto ctx = school.context();
    writeAudit(ctx,
        { "user.create", "user", "u1", "Compte créé", std::nullopt,
            Json { { "lastName", "Bah" }, { "role", "comptable" }, { "passwordHash", "abc" } } });
    // One minute later, so the update is the newer row and comes first as history[0].
    school.realClock.advance(60000);
    writeAudit(ctx,
        { "user.update", "user", "u1", "Compte modifié",
            Json { { "role", "comptable" }, { "active", true }, { "pinHash", "1" }, { "version", 1 } },
            Json { { "role", "secretaire" }, { "active", false }, { "pinHash", "2" }, { "version", 2 } } });

    ReadTx read(*school.store);
    auto history = recordHistory(read, "u1");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].summary, "Compte modifié");
    EXPECT_EQ(history[0].heading, "09/03/2026 à 09:42 · M. Diallo · P1");
    // Four fields differ, but pinHash and version are hidden. That leaves only the active flag and
    // the role, each with its French label and a displayed value rather than the raw JSON.
    ASSERT_EQ(history[0].changes.size(), 2u);
    EXPECT_EQ(history[0].changes[0].label, "Actif");
    EXPECT_EQ(history[0].changes[0].oldValue, "oui");
    EXPECT_EQ(history[0].changes[0].newValue, "non");
    EXPECT_EQ(history[0].changes[1].label, "Rôle");
    EXPECT_EQ(history[0].changes[1].oldValue, "Comptable");
    EXPECT_EQ(history[0].changes[1].newValue, "Secrétaire");
    for (const auto& entry : history)
        for (const auto& change : entry.changes)
            EXPECT_FALSE(isHiddenHistoryField(change.field)) << change.field;
    // An id with no audit rows gives an empty history, not an error.
    EXPECT_TRUE(recordHistory(read, "autre").empty());
}

TEST(History, FieldEntriesFromTheServerNameWhoAndWhere)
{
    TestSchool school;
    auto ctx = school.context();
    // Here before and after are arrays of per-field entries, each carrying its own value, device,
    // user and time, instead of whole-record objects.
    Json before = Json::array({ { { "champ", "phone" }, { "valeur", "+224622000000" }, { "appareil", "P2" },
        { "utilisateur", "u9" }, { "le", "2026-03-08T10:00:00.000Z" } } });
    Json after = Json::array({ { { "champ", "phone" }, { "valeur", "+224622111111" }, { "utilisateur", "u8" } } });
    // Saving user u8 lets the new value's author resolve to a display name. u9 has no record and
    // stays as its raw id in oldDetail.
    saveRecord(ctx, "users", Json { { "id", "u8" }, { "civility", "Mme" }, { "lastName", "CAMARA" } });
    writeAudit(ctx, { "student.update", "student", "s1", "Fiche modifiée", before, after });
    ReadTx read(*school.store);
    auto history = recordHistory(read, "s1");
    ASSERT_EQ(history.size(), 1u);
    ASSERT_EQ(history[0].changes.size(), 1u);
    const auto& change = history[0].changes[0];
    EXPECT_EQ(change.label, "Téléphone");
    // The stored number is displayed grouped as country code followed by digit groups.
    EXPECT_EQ(change.oldValue, "+224 622 00 00 00");
    EXPECT_EQ(change.oldDetail, " — u9, P2, 08/03/2026 à 10:00");
    // The after entry carries no device and no time, so each missing part prints as "?".
    EXPECT_EQ(change.newDetail, " — Mme Camara, ?, ?");
}

TEST(Journal, FiltersByActionPrefixUserAndDates)
{
    TestSchool school;
    auto direction = school.context();
    auto accountant = school.context("u2", "Mme Camara", "comptable");
    struct Entry {
        Context* ctx;
        const char* action;
        const char* day;
    } entries[] = {
        { &direction, "class.create", "2026-03-01" },
        { &direction, "term.close", "2026-03-02" },
        { &direction, "class_subject.teacher", "2026-03-03" },
        { &accountant, "payment.create", "2026-03-03" },
        { &accountant, "cash.close", "2026-03-04" },
        { &direction, "student.create", "2026-03-05" },
    };
    for (const auto& e : entries) {
        // Each audit is stamped on its listed day. Every day has one row except the 3rd, which has
        // two; the date filter below relies on this.
        school.realClock.set(msFromInstant(std::string(e.day) + "T10:00:00.000Z").value());
        writeAudit(*e.ctx, { e.action, "x", "x1", std::string("Action ") + e.action });
    }
    ReadTx read(*school.store);
    auto summaries = [](const JournalPage& page) {
        std::vector<std::string> out;
        for (const auto& row : page.rows)
            out.push_back(row.summary);
        return out;
    };
    JournalFilter settings;
    settings.kind = "settings";
    // The "settings" kind keeps the class, term and class_subject actions and leaves out the
    // payment, cash and student ones. Rows come newest first.
    EXPECT_EQ(summaries(auditJournal(read, settings)),
        (std::vector<std::string> { "Action class_subject.teacher", "Action term.close", "Action class.create" }));

    JournalFilter byUser;
    byUser.userName = "Mme Camara";
    auto page = auditJournal(read, byUser);
    EXPECT_EQ(page.countTitle, "2 entrées");
    // userNames still lists both authors while the rows are filtered to one, so the list of users
    // to choose from does not shrink with the filter.
    EXPECT_EQ(page.userNames, (std::vector<std::string> { "M. Diallo", "Mme Camara" }));

    JournalFilter byDates;
    byDates.from = "2026-03-03";
    byDates.to = "2026-03-04";
    // Both bounds are inclusive: the two rows of the 3rd plus the one of the 4th make 3.
    EXPECT_EQ(auditJournal(read, byDates).total, 3);
    byDates.kind = "payments";
    // Within those dates the "payments" kind keeps payment.create and cash.close, hence 2. The
    // zero case below shows countTitle switching to the singular.
    EXPECT_EQ(auditJournal(read, byDates).countTitle, "2 entrées");
    byDates.kind = "backup";
    EXPECT_EQ(auditJournal(read, byDates).countTitle, "0 entrée");
}

TEST(Journal, PagesOfFiftyAndDetailsWithoutSecrets)
{
    TestSchool school;
    auto ctx = school.context();
    // 51 grade rows plus the three writes below make 54 rows: one full page of 50 and a second
    // page of 4.
    for (int i = 0; i < 51; ++i) {
        school.realClock.advance(1000);
        writeAudit(ctx, { "grade.update", "grade", "g" + std::to_string(i), "Note " + std::to_string(i) });
    }
    school.realClock.advance(1000);
    writeAudit(ctx,
        { "user.credentials", "user", "u1", "Identifiants changés", Json { { "passwordHash", "a" }, { "login", "awa" } },
            Json { { "passwordHash", "b" }, { "login", "awa.bah" } } });
    school.realClock.advance(1000);
    writeAudit(ctx, { "settings.update", "settings", "identity", "Nom changé", Json("Ancien"), Json("Nouveau") });
    school.realClock.advance(1000);
    writeAudit(ctx, { "user.pin", "user", "u1", "PIN changé", Json { { "pinHash", "a" } }, Json { { "pinHash", "b" } } });
    ReadTx read(*school.store);
    JournalFilter filter;
    auto first = auditJournal(read, filter);
    EXPECT_EQ(first.total, 54);
    EXPECT_EQ(first.pageCount, 2);
    EXPECT_EQ(first.rows.size(), 50u);
    filter.page = 2;
    EXPECT_EQ(auditJournal(read, filter).rows.size(), 4u);

    // Rows are newest first, so the last three writes are rows 0 to 2. rows[3] is the last grade
    // row, which stored no before or after.
    const auto& pin = first.rows[0];
    EXPECT_EQ(pin.summary, "PIN changé");
    // Only pinHash changed and it is hidden, so the row has no details. Its message says there is
    // no difference, which is distinct from a row where nothing was recorded.
    EXPECT_TRUE(pin.details.empty());
    EXPECT_EQ(pin.detailsMessage, "Aucune différence.");
    const auto& values = first.rows[1];
    // Scalar before and after values are shown as plain text instead of as a field list.
    EXPECT_EQ(values.beforeText, "Ancien");
    EXPECT_EQ(values.afterText, "Nouveau");
    const auto& credentials = first.rows[2];
    // passwordHash is dropped, leaving only the login change.
    ASSERT_EQ(credentials.details.size(), 1u);
    EXPECT_EQ(credentials.details[0].field, "login");
    EXPECT_EQ(credentials.details[0].label, "Identifiant de connexion");
    EXPECT_EQ(credentials.details[0].newValue, "awa.bah");
    EXPECT_EQ(first.rows[3].detailsMessage, "Aucun détail enregistré pour cette action.");
}

TEST(HistoryRestore, GoesThroughTheOwningOperationOnly)
{
    TestSchool school;
    auto director = school.context();
    saveRecord(director, "subjects", Json { { "id", "m" }, { "name", "Maths" }, { "coefficient", 4 } });
    saveRecord(director, "rules", Json { { "id", "r1" }, { "text", "Ponctualité" } });

    auto teacher = school.context("u3", "M. Sylla", "enseignant");
    // A teacher is refused on role alone, even though the table, record and field are all valid.
    EXPECT_EQ(refusal([&] { restoreHistoryValue(teacher, "subjects", "m", "name", "Math"); }),
        "Seuls le directeur et l’admin peuvent restaurer une valeur.");
    // Asked before subjects has a restorer; the version counter gets the same refusal as a table
    // without one.
    EXPECT_EQ(refusal([&] { restoreHistoryValue(director, "subjects", "m", "version", 1); }),
        "Ce champ ne se restaure pas.");
    // The rules table never gets a restorer, so its fields are refused with the same message as a
    // forbidden field.
    EXPECT_EQ(refusal([&] { restoreHistoryValue(director, "rules", "r1", "text", "x"); }),
        "Ce champ ne se restaure pas.") << "a table without history view has no restorer";

    // The registered restorer owns both validation and the write. It passes the audit description
    // it receives on to updateRecord.
    registerHistoryRestorer("subjects",
        [](Context& ctx, const std::string& id, const std::string& field, const Json& value,
            const AuditDescription& audit) {
            if (field == "coefficient" && (!value.is_number() || value.get<int>() < 1))
                throw UserError("Le coefficient doit être un nombre entier positif.");
            updateRecord(ctx, "subjects", id, Json { { field, value } }, { audit });
        });
    // With a restorer in place, an unknown record id is refused with its own message.
    EXPECT_EQ(refusal([&] { restoreHistoryValue(director, "subjects", "absente", "name", "x"); }),
        "Fiche introuvable sur ce poste.");
    // A coefficient below 1 reaches the restorer and is refused by its own check.
    EXPECT_EQ(refusal([&] { restoreHistoryValue(director, "subjects", "m", "coefficient", 0); }),
        "Le coefficient doit être un nombre entier positif.");
    restoreHistoryValue(director, "subjects", "m", "name", "Mathématiques");

    ReadTx read(*school.store);
    EXPECT_EQ(read.get("subjects", "m").value()["name"], "Mathématiques");
    auto audits = read.where("audit", "action", "history.restore");
    // Exactly one history.restore row exists: none of the refused attempts left one.
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["summary"], "Valeur restaurée depuis l’historique : Nom");
    EXPECT_EQ(audits[0]["entity"], "subjects");
    // before and after are stored as JSON text, so a string value keeps its quotes.
    EXPECT_EQ(audits[0]["before"], "\"Maths\"");
    EXPECT_EQ(audits[0]["after"], "\"Mathématiques\"");
}
