/*
 * Exercises the sync engine over a test school store. Each local save, update or delete leaves an
 * entry in the "outbox" table, keyed by table and key. pickOutbox selects the entries, and
 * buildBatches turns them into size-limited batches of changes. applyPushAnswer folds the server's
 * accepted, stale, forbidden, merged and conflicts lists back into rows, versions, the outbox and
 * the conflicts table. applyPulledRows applies server rows, while resolveConflict and
 * mayResolveConflict settle a kept conflict. Each test works on its own fixture store.
 */
#include "core/errors.h"
#include "core/store.h"
#include "sync/sync_engine.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

namespace {

// Looks up the pending outbox entry for one row by its table and key pair. Nothing returned means
// nothing is waiting to be sent for that row.
std::optional<Json> entryOf(Store& store, const std::string& table, const std::string& key)
{
    ReadTx read(store);
    auto rows = read.whereTuple("outbox", { "table", "key" }, { table, key });
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

// The row as the store holds it now, or nothing if it is absent or deleted.
std::optional<Json> rowOf(Store& store, const std::string& table, const std::string& key)
{
    ReadTx read(store);
    return read.get(table, key);
}

// Only the first batch is returned. An empty Batch stands for "nothing to send", which several
// tests assert.
Batch batchOf(Store& store)
{
    ReadTx read(store);
    auto batches = buildBatches(read, pickOutbox(read));
    return batches.empty() ? Batch {} : batches.front();
}

// Fresh school, store and context for every test. Changes made through ctx are recorded as the
// context's user, which appears as "by" in sent changes.
struct Engine : ::testing::Test {
    TestSchool school;
    Context ctx = school.context();

    // Drops every pending entry in one transaction. The rows keep their versions, so later
    // assertions see only the changes made afterwards.
    void clearOutbox()
    {
        Tx tx(*school.store);
        for (const auto& entry : tx.all("outbox"))
            tx.erase("outbox", Tx::keyOf("outbox", entry));
        tx.commit();
    }
};

}

TEST_F(Engine, BatchesCarryTheRowAsItIsNowAndDeletionsAsNull)
{
    // A creation, a creation then deletion, and a settings row saved last, to check order and the
    // shape of each kind of change.
    saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" } });
    saveRecord(ctx, "subjects", Json { { "id", "s1" }, { "name", "Maths" } });
    deleteRecord(ctx, "subjects", "s1");
    saveRecord(ctx, "settings", Json { { "id", "identity" }, { "name", "École" } });

    auto batch = batchOf(*school.store);
    // The school's identity leaves first, whatever its place in the queue.
    ASSERT_GE(batch.size(), 3u);
    EXPECT_EQ(batch.front().table, "settings");
    // Returns a null Json when the batch holds no change for that row.
    auto find = [&](const std::string& table, const std::string& key) {
        for (const auto& change : batch)
            if (change.table == table && change.key == key)
                return change.change;
        return Json();
    };
    // A creation is sent whole with version 1 and baseVersion 0, and has no "fields" list.
    Json created = find("classes", "c1");
    EXPECT_EQ(created["data"]["name"], "6e A");
    EXPECT_EQ(created["version"], 1);
    EXPECT_EQ(created["baseVersion"], 0);
    EXPECT_FALSE(created.contains("fields"));
    // A deletion is sent with null data. Its updatedAt is the "at" time of its outbox entry.
    Json deleted = find("subjects", "s1");
    EXPECT_TRUE(deleted["data"].is_null());
    EXPECT_EQ(deleted["version"], 1);
    EXPECT_EQ(deleted["updatedAt"], entryOf(*school.store, "subjects", "s1")->at("at"));

    // With the queue emptied, the update below is the only entry, so front() is that change.
    clearOutbox();
    updateRecord(ctx, "classes", "c1", Json { { "name", "6e B" } });
    // An update names only the changed fields. Its baseVersion is 1, the version the creation
    // left.
    Json changed = batchOf(*school.store).front().change;
    EXPECT_EQ(changed["fields"], Json::array({ "name" }));
    EXPECT_EQ(changed["baseVersion"], 1);
    EXPECT_EQ(changed["by"], "u-dir");
}

TEST_F(Engine, BatchesStayUnderTheirWeightAndHugeRowsNeverLeave)
{
    // Two rows of 900,000 bytes (1,800,000) fit under 2 MiB (2,097,152), but three (2,700,000) do
    // not. The 5,000,000-byte row exceeds the limit on its own.
    std::string big(900'000, 'x');
    for (int i = 0; i < 5; ++i)
        saveRecord(ctx, "documents", Json { { "id", "d" + std::to_string(i) }, { "text", big } });
    saveRecord(ctx, "documents", Json { { "id", "huge" }, { "text", std::string(5'000'000, 'y') } });
    ReadTx read(*school.store);
    auto entries = pickOutbox(read);
    auto batches = buildBatches(read, entries);
    std::size_t sent = 0;
    for (const auto& batch : batches) {
        EXPECT_LE(batch.size(), 2u) << "two rows of 900 kB fill 2 MiB";
        for (const auto& change : batch) {
            EXPECT_NE(change.key, "huge");
            ++sent;
        }
    }
    // entries.size() - 6 counts the queue entries that are not the six documents. All of those and
    // the five ordinary documents must be sent, and only "huge" is held back.
    EXPECT_EQ(sent, 5u + (entries.size() - 6)) << "every entry but the huge one";
}

TEST_F(Engine, AcceptedEntriesGoAndTheVersionFollowsTheServer)
{
    saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" } });
    saveRecord(ctx, "classes", Json { { "id", "c2" }, { "name", "6e B" } });
    // The batch is taken before c2 changes again, so it holds c2's first version.
    auto batch = batchOf(*school.store);
    // c2 is changed again while the push is in flight.
    school.realClock.advance(1000);
    updateRecord(ctx, "classes", "c2", Json { { "name", "6e C" } });

    applyPushAnswer(*school.store, batch,
        { { "serverTime", "2026-03-09T09:41:05.000Z" },
            { "accepted", { Json { { "table", "classes" }, { "key", "c1" }, { "version", 7 } },
                              Json { { "table", "classes" }, { "key", "c2" }, { "version", 4 } } } } });
    // Accepted with nothing newer queued: the entry goes and the row takes the server's version,
    // 7.
    EXPECT_FALSE(entryOf(*school.store, "classes", "c1"));
    EXPECT_EQ(rowOf(*school.store, "classes", "c1")->at("version"), 7);
    // c2's later entry stays, rebased on the server's version 4, so it applies on top of what was
    // accepted. The local row keeps the newer name.
    auto pending = entryOf(*school.store, "classes", "c2");
    ASSERT_TRUE(pending) << "the later change is still to be sent";
    EXPECT_EQ(pending->at("baseVersion"), 4);
    EXPECT_EQ(rowOf(*school.store, "classes", "c2")->at("name"), "6e C");
    // The store keeps the gap between the answer's serverTime and the test clock.
    EXPECT_EQ(school.store->serverClockOffset(), 4000);
}

TEST_F(Engine, StaleAndForbiddenChangesGoBackToTheServersRow)
{
    saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" } });
    saveRecord(ctx, "classes", Json { { "id", "created" }, { "name", "Nouvelle" } });
    saveRecord(ctx, "subjects", Json { { "id", "s1" }, { "name", "Maths" } });
    clearOutbox();
    updateRecord(ctx, "classes", "c1", Json { { "name", "6e Z" } });
    updateRecord(ctx, "subjects", "s1", Json { { "name", "Calcul" } });
    saveRecord(ctx, "classes", Json { { "id", "created2" }, { "name", "Autre" } });
    auto batch = batchOf(*school.store);

    // Server rows returned for a stale change and a forbidden change replace the local ones. A
    // forbidden creation comes back with a null remote.
    Json serverClass { { "id", "c1" }, { "name", "6e A (serveur)" }, { "version", 5 } };
    Json serverSubject { { "id", "s1" }, { "name", "Mathématiques" }, { "version", 3 } };
    applyPushAnswer(*school.store, batch,
        { { "stale", { Json { { "table", "classes" }, { "key", "c1" }, { "remote", serverClass } } } },
            { "forbidden",
                { Json { { "table", "subjects" }, { "key", "s1" }, { "remote", serverSubject } },
                    Json { { "table", "classes" }, { "key", "created2" }, { "remote", nullptr } } } } });

    // Stale and forbidden rows take the server's data. The creation refused with a null remote is
    // deleted here, while the unrelated "created" row stays.
    EXPECT_EQ(rowOf(*school.store, "classes", "c1")->at("name"), "6e A (serveur)");
    EXPECT_EQ(rowOf(*school.store, "subjects", "s1")->at("name"), "Mathématiques");
    EXPECT_FALSE(rowOf(*school.store, "classes", "created2")) << "a refused creation is removed";
    EXPECT_TRUE(rowOf(*school.store, "classes", "created"));
    // The entries of every refused or stale row are dropped, so none of them is retried.
    for (const auto& [table, key] : { std::pair { "classes", "c1" }, { "subjects", "s1" }, { "classes", "created2" } })
        EXPECT_FALSE(entryOf(*school.store, table, key)) << table << " " << key;

    ReadTx read(*school.store);
    // Only forbidden rows are journaled, and the stale c1 does not appear. entityId joins
    // "table:key" pairs with commas in the answer's order, and the summary counts them.
    auto journal = read.where("audit", "action", "sync.refus_droits");
    ASSERT_EQ(journal.size(), 1u) << "one entry whatever the number of refused rows";
    EXPECT_EQ(journal.front()["entityId"], "subjects:s1,classes:created2");
    EXPECT_EQ(journal.front()["summary"],
        "2 modification(s) refusée(s) par le serveur : hors des droits du compte connecté (annulées sur ce poste).");
}

TEST_F(Engine, ConflictsAreKeptAsideAndMergedRowsApplied)
{
    saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" } });
    saveRecord(ctx, "classes", Json { { "id", "c2" }, { "name", "6e B" }, { "order", 1 } });
    clearOutbox();
    updateRecord(ctx, "classes", "c1", Json { { "name", "6e A ici" } });
    updateRecord(ctx, "classes", "c2", Json { { "name", "6e B ici" } });
    auto batch = batchOf(*school.store);
    // c1 conflicts with a server edit. c2 is accepted and merged, and the merged row brings the
    // server's "order".
    Json remote { { "id", "c1" }, { "name", "6e A là-bas" }, { "version", 3 } };
    Json merged { { "id", "c2" }, { "name", "6e B ici" }, { "order", 2 }, { "version", 4 } };
    applyPushAnswer(*school.store, batch,
        { { "accepted", { Json { { "table", "classes" }, { "key", "c2" }, { "version", 4 } } } },
            { "merged", { Json { { "table", "classes" }, { "key", "c2" }, { "data", merged } } } },
            { "conflicts", { Json { { "table", "classes" }, { "key", "c1" }, { "remote", remote } } } } });

    // In a conflict the local row stays as it is and its entry is dropped. The conflicts row is
    // keyed "table:key" and stores both sides as JSON text.
    EXPECT_EQ(rowOf(*school.store, "classes", "c1")->at("name"), "6e A ici") << "the local row stays";
    EXPECT_FALSE(entryOf(*school.store, "classes", "c1"));
    auto conflict = rowOf(*school.store, "conflicts", "classes:c1");
    ASSERT_TRUE(conflict);
    EXPECT_EQ(Json::parse(conflict->at("remote").get<std::string>())["name"], "6e A là-bas");
    EXPECT_EQ(Json::parse(conflict->at("local").get<std::string>())["name"], "6e A ici");
    EXPECT_EQ(rowOf(*school.store, "classes", "c2")->at("order"), 2) << "the other side's field arrives";

    // A pulled row waits while its conflict is open, but the conflict's other side follows the server.
    Json newer { { "id", "c1" }, { "name", "6e A plus récent" }, { "version", 5 } };
    // The pulled c1 at version 5 replaces the conflict's remote side but not the local row.
    applyPulledRows(*school.store, Json::array({ Json { { "table", "classes" }, { "key", "c1" }, { "data", newer } } }));
    EXPECT_EQ(rowOf(*school.store, "classes", "c1")->at("name"), "6e A ici");

    // Keeping this workstation's version sends it again on top of the server's latest.
    resolveConflict(ctx, "classes:c1", "local");
    EXPECT_FALSE(rowOf(*school.store, "conflicts", "classes:c1"));
    EXPECT_EQ(rowOf(*school.store, "classes", "c1")->at("version"), 6);
    auto again = entryOf(*school.store, "classes", "c1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at("baseVersion"), 5);

    // In conflict again, a later change here waits for the choice instead of settling it.
    applyPushAnswer(*school.store, batchOf(*school.store),
        { { "conflicts", { Json { { "table", "classes" }, { "key", "c1" }, { "remote", newer }, { "version", 5 } } } } });
    // Once c1 is in conflict again, this edit is not queued. The empty batch and the remaining
    // conflict show that the edit does not settle the conflict.
    updateRecord(ctx, "classes", "c1", Json { { "name", "6e A encore" } });
    EXPECT_TRUE(batchOf(*school.store).empty());
    EXPECT_TRUE(rowOf(*school.store, "conflicts", "classes:c1"));
}

TEST_F(Engine, ARowEditedWhileInConflictWaitsForTheChoice)
{
    saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" } });
    clearOutbox();
    updateRecord(ctx, "classes", "c1", Json { { "name", "6e A ici" } });
    Json remote { { "id", "c1" }, { "name", "6e A là-bas" }, { "room", "12" }, { "version", 3 } };
    applyPushAnswer(*school.store, batchOf(*school.store),
        { { "conflicts", { Json { { "table", "classes" }, { "key", "c1" }, { "remote", remote }, { "version", 3 } } } } });
    // Edited while in conflict: the change stays in the row but is not queued.
    updateRecord(ctx, "classes", "c1", Json { { "order", 4 } });
    {
        ReadTx read(*school.store);
        EXPECT_TRUE(pickOutbox(read).empty()) << "sent from this workstation's own numbering, it would pass over the "
                                                 "other side's row";
    }
    // The server moves on meanwhile: the conflict's other side follows it.
    Json newer { { "id", "c1" }, { "name", "6e A là-bas encore" }, { "room", "12" }, { "version", 4 } };
    // The pull replaces the conflict's remote side whole with the newer server row.
    applyPulledRows(*school.store, Json::array({ Json { { "table", "classes" }, { "key", "c1" }, { "data", newer } } }));
    EXPECT_EQ(Json::parse(rowOf(*school.store, "conflicts", "classes:c1")->at("remote").get<std::string>()), newer);
    // The resend carries both local edits (name and order) on top of the latest remote version 4.
    resolveConflict(ctx, "classes:c1", "local");
    Json sent = batchOf(*school.store).front().change;
    EXPECT_EQ(sent["baseVersion"], 4);
    EXPECT_EQ(sent["data"]["name"], "6e A ici");
    EXPECT_EQ(sent["data"]["order"], 4);
}

TEST_F(Engine, AConflictWithARowDeletedOnTheServer)
{
    saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" } });
    // A null remote with version 4 means the server deleted the row at version 4.
    auto deletedThere = Json { { "conflicts", { Json { { "table", "classes" }, { "key", "c1" }, { "remote", nullptr }, { "version", 4 } } } } };
    applyPushAnswer(*school.store, batchOf(*school.store), deletedThere);
    // Kept here: sent again on top of the deletion's version, so that the server takes it back.
    resolveConflict(ctx, "classes:c1", "local");
    EXPECT_EQ(entryOf(*school.store, "classes", "c1")->at("baseVersion"), 4);
    EXPECT_EQ(rowOf(*school.store, "classes", "c1")->at("version"), 5);

    applyPushAnswer(*school.store, batchOf(*school.store), deletedThere);
    // Choosing the server's side of a deletion deletes the row here and queues nothing. A second
    // choice on the same conflict is refused with the given message.
    resolveConflict(ctx, "classes:c1", "remote");
    EXPECT_FALSE(rowOf(*school.store, "classes", "c1")) << "deleted on the server, deleted here";
    EXPECT_FALSE(entryOf(*school.store, "classes", "c1"));
    EXPECT_EQ(refusal([&] { resolveConflict(ctx, "classes:c1", "remote"); }), "Ce conflit a déjà été tranché.");
}

TEST_F(Engine, PulledRowsSkipPendingChangesAndUnknownTables)
{
    saveRecord(ctx, "classes", Json { { "id", "c1" }, { "name", "6e A" } });
    // c1 has a pending local entry, c9 is new, "device" is not a synced table, and the last entry
    // deletes an absent subject.
    Json changes = Json::array({
        Json { { "table", "classes" }, { "key", "c1" }, { "data", { { "id", "c1" }, { "name", "écrasé" } } } },
        Json { { "table", "classes" }, { "key", "c9" }, { "data", { { "id", "c9" }, { "name", "9e" }, { "version", 2 } } } },
        Json { { "table", "device" }, { "key", "device" }, { "data", { { "id", "device" } } } },
        Json { { "table", "subjects" }, { "key", "absent" }, { "data", nullptr } },
    });
    // The count of 2 covers c9 and the null-data subjects change. c1 is skipped because a local
    // change is pending, and device is skipped as an unknown table.
    EXPECT_EQ(applyPulledRows(*school.store, changes), 2u);
    EXPECT_EQ(rowOf(*school.store, "classes", "c1")->at("name"), "6e A");
    EXPECT_EQ(rowOf(*school.store, "classes", "c9")->at("version"), 2) << "metadata kept as received";
    EXPECT_FALSE(entryOf(*school.store, "classes", "c9")) << "received rows are not sent back";
}

// Rows put back by a restore wait for the full pull: what the server brings back at the same or a newer version
// replaces them and is not sent; a restored row newer than the server's, or one the server lacks, is sent.
TEST_F(Engine, RestoredRowsFollowTheServerUnlessNewerAndTheRestLeave)
{
    {
        Tx tx(*school.store);
        // Imitates a restore: each row is written with its own version and an outbox entry marked
        // restored with baseVersion 0.
        for (auto [id, version] : { std::pair { "same", 3 }, std::pair { "older", 2 }, std::pair { "newer", 5 }, std::pair { "lost", 1 } }) {
            tx.put("classes", Json { { "id", id }, { "name", "restaurée" }, { "version", version } });
            tx.put("outbox", Json { { "table", "classes" }, { "key", id }, { "at", "2026-03-09T09:41:00.000Z" },
                                  { "baseVersion", 0 }, { "restored", true } });
        }
        tx.commit();
    }
    auto server = [](const char* id, int version) {
        return Json { { "table", "classes" }, { "key", id },
            { "data", { { "id", id }, { "name", "serveur" }, { "version", version } } } };
    };
    // same (3 against 3) and older (2 against 4) are replaced and not sent. newer (5 against 4) is
    // kept. lost is absent from the pull.
    applyPulledRows(*school.store, Json::array({ server("same", 3), server("older", 4), server("newer", 4) }));
    EXPECT_EQ(rowOf(*school.store, "classes", "same")->at("name"), "serveur");
    EXPECT_EQ(rowOf(*school.store, "classes", "older")->at("name"), "serveur");
    EXPECT_FALSE(entryOf(*school.store, "classes", "same"));
    EXPECT_FALSE(entryOf(*school.store, "classes", "older"));
    EXPECT_EQ(rowOf(*school.store, "classes", "newer")->at("name"), "restaurée");
    // The kept restored row becomes an ordinary change on the server's version 4, and the restored
    // mark is removed.
    EXPECT_EQ(entryOf(*school.store, "classes", "newer")->at("baseVersion"), 4);
    EXPECT_FALSE(entryOf(*school.store, "classes", "newer")->contains("restored"));
    EXPECT_TRUE(entryOf(*school.store, "classes", "lost"));
    Batch batch = batchOf(*school.store);
    // Only newer and lost remain to send, newer first.
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].key, "newer");
    EXPECT_EQ(batch[1].key, "lost");

    // A change made here after the restore is an ordinary change: a pull does not overwrite it.
    updateRecord(ctx, "classes", "lost", Json { { "name", "modifiée ici" } });
    applyPulledRows(*school.store, Json::array({ server("lost", 9) }));
    EXPECT_EQ(rowOf(*school.store, "classes", "lost")->at("name"), "modifiée ici");
}

TEST_F(Engine, WhoMayChooseAVersion)
{
    // Conflict ids are "table:key". The grade key begins with the evaluation id e1.
    Json classConflict { { "id", "classes:c1" }, { "table", "classes" }, { "key", "c1" } };
    Json gradeConflict { { "id", "grades:e1:st1" }, { "table", "grades" }, { "key", "e1:st1" } };
    {
        // Evaluation e1 belongs to class c1, and classSubjects assigns c1 to teacher t-own. That
        // link is what lets t-own choose a version for e1's grades.
        Tx tx(*school.store);
        tx.put("evaluations", Json { { "id", "e1" }, { "classId", "c1" } });
        tx.put("classSubjects", Json { { "id", "cs1" }, { "classId", "c1" }, { "teacherId", "t-own" } });
        tx.commit();
    }
    struct Case {
        const char* role;
        const char* id;
        const Json& conflict;
        bool may;
    };
    // directeur and admin may choose for any conflict. A teacher may only choose for grades of a
    // class they teach, not for the class itself. secretaire may choose for neither.
    const Case cases[] = {
        { "directeur", "d", gradeConflict, true },
        { "admin", "a", classConflict, true },
        { "enseignant", "t-own", gradeConflict, true },
        { "enseignant", "t-other", gradeConflict, false },
        { "enseignant", "t-own", classConflict, false },
        { "secretaire", "s", gradeConflict, false },
    };
    ReadTx read(*school.store);
    for (const auto& c : cases)
        EXPECT_EQ(mayResolveConflict(read, Actor { c.id, "", c.role }, c.conflict), c.may) << c.role << " " << c.id;
}
