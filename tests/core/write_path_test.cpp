/*
 * Tests the save path every record change takes: metadata stamping, the per-record outbox and how
 * successive unsynced changes merge into it, refusals from protected tables, the audit entry, the
 * cloud outbox "_outbox", write guards, all-or-nothing failure, and change listeners. outboxOf
 * reads the single outbox row for a table and key. The merge tests erase that row by hand to stand
 * for a confirmed sync, then check what later saves queue. TestSchool supplies the store, a
 * context for a default user, and a clock the tests advance.
 */
#include "core/errors.h"
#include "core/typed.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

namespace {

OutboxEntry outboxOf(Store& store, const std::string& table, const std::string& key)
{
    ReadTx read(store);
    // Outbox rows are looked up by the pair (table, key); the EXPECT fails the test unless exactly
    // one exists.
    auto rows = read.whereTuple("outbox", { "table", "key" }, { table, key });
    EXPECT_EQ(rows.size(), 1u) << table << " " << key;
    // An empty result returns a default entry, so the caller's checks fail instead of reading past
    // the end.
    return rows.empty() ? OutboxEntry {} : rows.front().get<OutboxEntry>();
}


}

TEST(WritePath, NewRecordThenChangeMergesIntoOneOutboxEntry)
{
    TestSchool school;
    // The workstation's first field is what appears as deviceId on saved records.
    school.store->setWorkstation({ "dev-1", "P2" });
    auto ctx = school.context();
    Json saved = saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" }, { "order", 1 } });
    EXPECT_EQ(saved["version"], 1);
    EXPECT_EQ(saved["updatedBy"], "u-dir");
    EXPECT_EQ(saved["deviceId"], "dev-1");
    EXPECT_EQ(saved["updatedAt"], "2026-03-09T09:41:00.000Z");
    auto entry = outboxOf(*school.store, "classes", "c1");
    // A base version of 0 with no field list describes a record that is new to the sync side.
    EXPECT_EQ(entry.baseVersion, 0);
    EXPECT_FALSE(entry.fields.has_value());

    // A change made before sync merges into the same entry, which stays a creation.
    saved = updateRecord(ctx, "classes", "c1", Json { { "name", "6e B" } });
    EXPECT_EQ(saved["version"], 2);
    entry = outboxOf(*school.store, "classes", "c1");
    EXPECT_EQ(entry.baseVersion, 0);
    EXPECT_FALSE(entry.fields.has_value()) << "null absorbs the union";
}

TEST(WritePath, ChangesBeforeSyncUniteTheirFieldsAndKeepTheFirstBaseVersion)
{
    TestSchool school;
    auto ctx = school.context();
    saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" }, { "order", 1 } });
    saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" }, { "order", 1 } });
    {
        // The sync engine confirmed the entry: it is gone.
        Tx tx(*school.store);
        // The outbox row's key is its seq written as a decimal string.
        tx.erase("outbox", std::to_string(outboxOf(*school.store, "classes", "c1").seq));
        tx.commit();
    }
    std::int64_t seqBefore;
    // Two advances of 1000 move the stamp forward by two seconds, and the merged entry's `at`
    // takes the latest change.
    school.realClock.advance(1000);
    updateRecord(ctx, "classes", "c1", Json { { "name", "6e B" } });
    seqBefore = outboxOf(*school.store, "classes", "c1").seq;
    school.realClock.advance(1000);
    updateRecord(ctx, "classes", "c1", Json { { "order", 2 } });
    auto entry = outboxOf(*school.store, "classes", "c1");
    // baseVersion stays 2, the version before the first unsynced change, and fields is the union
    // of both changes.
    EXPECT_EQ(entry.baseVersion, 2);
    EXPECT_EQ(entry.fields, (std::vector<std::string> { "name", "order" }));
    EXPECT_EQ(entry.seq, seqBefore);
    EXPECT_EQ(entry.at, "2026-03-09T09:41:02.000Z");

    Tx tx(*school.store);
    tx.erase("outbox", std::to_string(entry.seq));
    tx.commit();
    // The two saves, two updates and this empty update bring the version to 5; this change queues
    // an empty field list, not null.
    Json same = updateRecord(ctx, "classes", "c1", Json::object());
    EXPECT_EQ(same["version"], 5);
    entry = outboxOf(*school.store, "classes", "c1");
    EXPECT_EQ(entry.fields, std::vector<std::string> {}) << "a save with no real change queues an empty list";
}

TEST(WritePath, ProtectedTablesRefuseWithTheirMessages)
{
    TestSchool school;
    auto ctx = school.context();
    saveRecord(ctx, "payments", Json { { "id", "p1" }, { "amount", 5000 } });
    saveRecord(ctx, "students", Json { { "id", "s1" } });
    // payments is append-only, so a second save of p1 and a delete are both refused, and students
    // cannot be deleted at all.
    EXPECT_EQ(refusal([&] { saveRecord(ctx, "payments", Json { { "id", "p1" }, { "amount", 1 } }); }),
        "La table « payments » est en ajout seul : modification refusée.");
    EXPECT_EQ(refusal([&] { deleteRecord(ctx, "payments", "p1"); }),
        "La table « payments » est en ajout seul : suppression refusée.");
    EXPECT_EQ(refusal([&] { deleteRecord(ctx, "students", "s1"); }),
        "Un élève ne se supprime pas : archivez sa fiche (motif « Fiche créée par erreur » si besoin).");
    // Updating a missing record names the table and the id in its message.
    EXPECT_EQ(refusal([&] { updateRecord(ctx, "classes", "absente", Json { { "name", "x" } }); }),
        "Enregistrement introuvable (classes absente).");
    ReadTx read(*school.store);
    // The refused save left the stored amount untouched.
    EXPECT_EQ(read.get("payments", "p1").value()["amount"], 5000);
}

TEST(WritePath, DeletingAMissingRecordStillQueuesTheDeletion)
{
    TestSchool school;
    auto ctx = school.context();
    // Deleting a record that was never stored still queues a deletion, with base version 0 and no
    // field list.
    deleteRecord(ctx, "classes", "jamais-vue");
    auto entry = outboxOf(*school.store, "classes", "jamais-vue");
    EXPECT_EQ(entry.baseVersion, 0);
    EXPECT_FALSE(entry.fields.has_value());

    saveRecord(ctx, "subjects", Json { { "id", "m" }, { "name", "Maths" } });
    deleteRecord(ctx, "subjects", "m", { { "subject.delete", "subject", "m", "Matière supprimée : Maths" } });
    ReadTx read(*school.store);
    EXPECT_FALSE(read.get("subjects", "m").has_value());
    EXPECT_EQ(read.where("audit", "action", "subject.delete").size(), 1u);
    // Cloud outbox rows are keyed by table and pk; a delete is recorded with op "delete".
    auto cloud = read.whereTuple("_outbox", { "table", "pk" }, { "subjects", "m" });
    ASSERT_EQ(cloud.size(), 1u);
    EXPECT_EQ(cloud[0]["op"], "delete");
}

TEST(WritePath, AuditIsWrittenOnceWithTheRecordsInstant)
{
    TestSchool school;
    school.store->setWorkstation({ "dev-1", "P2" });
    // The context carries the user id, name and role that the audit entry copies.
    auto ctx = school.context("u-7", "Mme Camara", "comptable");
    // Two records with one audit item give exactly one audit row.
    saveRecords(ctx, "classes", { Json { { "id", "c1" } }, Json { { "id", "c2" } } },
        { { "class.create", "class", "c1", "Classe créée : 6e A", std::nullopt, Json { { "name", "6e A" } } } });
    ReadTx read(*school.store);
    auto audits = selectRecords<AuditEntry>(read, Query {});
    ASSERT_EQ(audits.size(), 1u);
    const auto& audit = audits[0];
    // The audit entry's time equals the record's updatedAt; poste comes from the workstation.
    EXPECT_EQ(audit.at, "2026-03-09T09:41:00.000Z");
    EXPECT_EQ(audit.meta.updatedAt, audit.at);
    EXPECT_EQ(audit.meta.updatedBy, "u-7");
    EXPECT_EQ(audit.userName, "Mme Camara");
    EXPECT_EQ(audit.poste, "P2");
    EXPECT_EQ(audit.meta.version, 1);
    // The after value is stored as compact JSON text.
    EXPECT_EQ(audit.after, R"({"name":"6e A"})");
    EXPECT_FALSE(audit.before.has_value());
    // The audit row is itself queued for sync as a new record.
    auto entry = outboxOf(*school.store, "audit", audit.id);
    EXPECT_EQ(entry.baseVersion, 0);
    EXPECT_FALSE(entry.fields.has_value());
}

TEST(WritePath, CloudOutboxFollowsEveryChangeOfATrackedTable)
{
    TestSchool school;
    auto ctx = school.context();
    int notices = 0;
    // The notice fires on each commit that touches _outbox: two saves give 2.
    auto off = school.store->onCloudOutboxChange([&] { ++notices; });
    saveRecord(ctx, "classes", Json { { "id", "#c1" } });
    saveRecord(ctx, "classes", Json { { "id", "#c1" }, { "name", "x" } });
    ReadTx read(*school.store);
    auto rows = read.where("_outbox", "table", "classes");
    // Both saves of #c1 leave a single row, since the later change replaces the earlier entry.
    ASSERT_EQ(rows.size(), 1u) << "a later change replaces the entry";
    // For this table the pk differs from the record key; the test pins both.
    EXPECT_EQ(rows[0]["pk"], "#s:#c1");
    EXPECT_EQ(rows[0]["key"], "#c1");
    EXPECT_EQ(rows[0]["op"], "put");
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(read.where("_outbox", "table", "outbox").empty()) << "local tables are not followed";
    // The key of an _outbox row is a JSON array of the table and the pk.
    EXPECT_EQ(Tx::keyOf("_outbox", rows[0]), R"(["classes","#s:#c1"])");
    off();
}

TEST(WritePath, NoCloudTransactionsAndIncomingRows)
{
    TestSchool school;
    std::vector<ChangeEvent> events;
    auto off = school.store->onChange([&](const ChangeEvent& e) { events.push_back(e); });
    {
        Tx tx(*school.store);
        // markNoCloud marks rows as incoming: neither outbox is written, and version and updatedBy
        // are kept as given instead of being stamped.
        tx.markNoCloud();
        tx.put("students", Json { { "id", "s1" }, { "version", 7 }, { "updatedBy", "ailleurs" } });
        tx.commit();
    }
    ReadTx read(*school.store);
    EXPECT_EQ(read.count("_outbox"), 0);
    EXPECT_EQ(read.count("outbox"), 0) << "incoming rows are not sent back";
    EXPECT_EQ(read.get("students", "s1").value()["version"], 7) << "incoming metadata is kept";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].local);
    off();
}

TEST(WritePath, GuardsRunBeforeAnythingIsWritten)
{
    TestSchool school;
    auto ctx = school.context();
    std::vector<std::string> seen;
    // A guard receives the table and ids before any write; throwing from it stops the whole save.
    school.store->setWriteGuard("hors-ligne", [&](std::string_view table, const std::vector<std::string>& ids) {
        seen.push_back(std::string(table) + ":" + ids.front());
        if (table == "grades")
            throw StateError("Lecture seule : reconnectez-vous pour modifier.");
    });
    saveRecord(ctx, "classes", Json { { "id", "c1" } });
    EXPECT_EQ(refusal([&] { saveRecord(ctx, "grades", Json { { "id", "e1:s1" } }); }),
        "Lecture seule : reconnectez-vous pour modifier.");
    EXPECT_EQ(seen, (std::vector<std::string> { "classes:c1", "grades:e1:s1" }));
    ReadTx read(*school.store);
    EXPECT_FALSE(read.get("grades", "e1:s1").has_value());
    // Setting the guard named "hors-ligne" to nullptr removes it, so the grades save then
    // succeeds.
    school.store->setWriteGuard("hors-ligne", nullptr);
    EXPECT_NO_THROW(saveRecord(ctx, "grades", Json { { "id", "e1:s1" } }));
}

TEST(WritePath, AFailureAtAnyStepWritesNothing)
{
    for (const char* stage : { "record", "outbox", "audit" }) {
        // Each stage gets a fresh school, so one failed run cannot affect the next.
        TestSchool school;
        auto ctx = school.context();
        saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" } });
        std::int64_t audits, outbox, cloud;
        {
            ReadTx read(*school.store);
            audits = read.count("audit");
            outbox = read.count("outbox");
            cloud = read.count("_outbox");
        }
        int events = 0;
        auto off = school.store->onChange([&](const ChangeEvent&) { ++events; });
        // faultHook is called with stage names along the save; throwing at the chosen stage aborts
        // the commit.
        school.store->faultHook = [stage](std::string_view at) {
            if (at == stage)
                throw std::runtime_error("panne simulée");
        };
        EXPECT_THROW(saveRecords(ctx, "classes", { Json { { "id", "c1" }, { "name", "6e B" } }, Json { { "id", "c2" } } },
                         { { "class.update", "class", "c1", "Classe modifiée" } }),
            std::runtime_error)
            << stage;
        // The hook is cleared before reading, so the checks themselves cannot trip it.
        school.store->faultHook = nullptr;
        ReadTx read(*school.store);
        // Whichever stage fails, c1 keeps its old name, c2 is absent, every count is unchanged and
        // no event is heard.
        EXPECT_EQ(read.get("classes", "c1").value()["name"], "6e A") << stage;
        EXPECT_FALSE(read.get("classes", "c2").has_value()) << stage;
        EXPECT_EQ(read.count("audit"), audits) << stage;
        EXPECT_EQ(read.count("outbox"), outbox) << stage;
        EXPECT_EQ(read.count("_outbox"), cloud) << stage;
        EXPECT_EQ(events, 0) << stage;
        off();
    }
}

TEST(WritePath, ListenersHearLocalCommitsAndTheirFailureIsIgnored)
{
    TestSchool school;
    auto ctx = school.context();
    std::vector<ChangeEvent> events;
    // A listener that throws must not make the save fail, nor stop the next listener from running.
    auto off1 = school.store->onChange([](const ChangeEvent&) { throw std::runtime_error("écouteur en panne"); });
    auto off2 = school.store->onChange([&](const ChangeEvent& e) {
        // Listeners run after the commit, so they may read and write themselves.
        ReadTx read(*school.store);
        EXPECT_TRUE(read.get("classes", "c1").has_value());
        events.push_back(e);
    });
    EXPECT_NO_THROW(saveRecord(ctx, "classes", Json { { "id", "c1" } }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].local);
    // With no audit item given, the committed tables are classes, outbox and _outbox only.
    EXPECT_EQ(events[0].tables, (std::set<std::string> { "classes", "outbox", "_outbox" }));
    off1();
    off2();
    // After both unsubscribe calls, a further save reaches no listener.
    saveRecord(ctx, "classes", Json { { "id", "c2" } });
    EXPECT_EQ(events.size(), 1u);
}
