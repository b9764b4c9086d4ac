/*
 * Exercises the record store through a throwaway TestSchool: typed reads that keep unknown fields,
 * index-backed queries and field scans, nested write transactions and what other threads see of
 * them, binary fields on the wire, size estimates, and a disk-full rollback. A second group covers
 * how school keys become database file names and how the local key-value file behaves across
 * reopening and corruption. Most tests write through saveRecord or saveRecords on the school's
 * context, then open a ReadTx to check what was committed.
 */
#include "core/binary_fields.h"
#include "core/data_folder.h"
#include "core/errors.h"
#include "core/key_values.h"
#include "core/typed.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace moranda;
using moranda::support::TestSchool;

// The typed Student has no member for futureField or for the contact's whatsappOptIn, so this
// checks that a typed save merges into the stored document rather than replacing it.
TEST(Store, UnknownFieldsSurviveATypedReadModifyWrite)
{
    TestSchool school;
    auto ctx = school.context();
    saveRecord(ctx, "students",
        Json { { "id", "s1" }, { "lastName", "SOW" }, { "firstName", "Awa" }, { "classId", "c1" },
            { "futureField", { { "nested", true } } }, { "contacts", { { { "relation", "mere" }, { "name", "Aïssatou" },
                                                                   { "whatsappOptIn", true } } } } });
    Student student;
    {
        ReadTx read(*school.store);
        student = getRecord<Student>(read, "s1").value();
    }
    student.firstName = "Awa Binta";
    saveRecord(ctx, student);
    ReadTx read(*school.store);
    auto doc = read.get("students", "s1").value();
    EXPECT_EQ(doc["firstName"], "Awa Binta");
    EXPECT_EQ(doc["futureField"]["nested"], true);
    EXPECT_EQ(doc["contacts"][0]["whatsappOptIn"], true);
    // The first saveRecord stamps version 1, and the typed save raises it to 2.
    EXPECT_EQ(doc["version"], 2);
    // birthDate was never given, so the typed round trip must not write an empty value for it.
    EXPECT_FALSE(doc.contains("birthDate"));
}

TEST(Store, IndexedQueries)
{
    TestSchool school;
    auto ctx = school.context();
    saveRecords(ctx, "students",
        { Json { { "id", "a" }, { "classId", "c2" }, { "pastClassIds", { "c0", "c1" } } },
            Json { { "id", "b" }, { "classId", "c1" } }, Json { { "id", "c" }, { "classId", "c2" }, { "pastClassIds", { "c1" } } } });
    saveRecords(ctx, "payments",
        { Json { { "id", "p1" }, { "receiptNo", "AB12-0001" }, { "date", "2026-01-05" } },
            Json { { "id", "p2" }, { "receiptNo", "AB12-0002" }, { "date", "2026-02-01" } },
            Json { { "id", "p3" }, { "receiptNo", "AB13-0001" }, { "date", "2026-01-31" } } });
    saveRecord(ctx, "evaluations", Json { { "id", "e1" }, { "classId", "c1" }, { "subjectId", "m" }, { "termId", "t1" } });

    ReadTx read(*school.store);
    auto ids = [](const std::vector<Json>& docs) {
        std::vector<std::string> out;
        for (const auto& d : docs)
            out.push_back(d["id"]);
        return out;
    };
    // pastClassIds is a list, and a list index matches any element: "a" holds c0 and c1, "c" holds
    // c1, and "b" has no list at all.
    EXPECT_EQ(ids(read.where("students", "pastClassIds", "c1")), (std::vector<std::string> { "a", "c" }));
    EXPECT_EQ(ids(read.where("students", "classId", "c2")), (std::vector<std::string> { "a", "c" }));
    // The prefix "AB12" keeps the first two receipts and drops the AB13 one.
    EXPECT_EQ(ids(read.select(Query { "payments" }.prefix("receiptNo", "AB12"))), (std::vector<std::string> { "p1", "p2" }));
    // Both bounds are inclusive: p3, dated exactly on the upper bound, is kept. order("date") puts
    // p1 before p3, and p2 falls after the range.
    EXPECT_EQ(ids(read.select(Query { "payments" }.between("date", "2026-01-01", "2026-01-31").order("date"))),
        (std::vector<std::string> { "p1", "p3" }));
    // whereTuple needs all three fields to match at once, so changing only the term to t2 finds
    // nothing.
    EXPECT_EQ(read.whereTuple("evaluations", { "classId", "subjectId", "termId" }, { "c1", "m", "t1" }).size(), 1u);
    EXPECT_TRUE(read.whereTuple("evaluations", { "classId", "subjectId", "termId" }, { "c1", "m", "t2" }).empty());

    // The side table of a list index follows updates.
    Tx tx(*school.store);
    // This Tx is never committed; it is discarded at the end of the test, and its own where
    // already sees the change.
    auto a = tx.get("students", "a").value();
    a["pastClassIds"] = { "c0" };
    tx.put("students", a);
    EXPECT_EQ(ids(tx.where("students", "pastClassIds", "c1")), (std::vector<std::string> { "c" }));
}

// A scan reads the chosen fields straight from the stored records: indexed or not, texts and integers as
// stored, nothing for a field a record lacks, and only the records the query selects.
TEST(Store, AScanReadsTheChosenFieldsOfTheSelectedRecords)
{
    TestSchool school;
    auto ctx = school.context();
    saveRecords(ctx, "grades",
        { Json { { "id", "e1:s1" }, { "evaluationId", "e1" }, { "studentId", "s1" }, { "value", 1250 } },
            Json { { "id", "e1:s2" }, { "evaluationId", "e1" }, { "studentId", "s2" }, { "code", "A" } },
            Json { { "id", "e2:s1" }, { "evaluationId", "e2" }, { "studentId", "s1" } },
            Json { { "id", "e3:s1" }, { "evaluationId", "e3" }, { "studentId", "s1" }, { "value", 0 } } });
    ReadTx read(*school.store);
    Query query { "grades" };
    query.where.push_back({ "evaluationId", Condition::Op::In, { "e1", "e2" } });
    std::set<std::string> rows;
    // FieldRow columns follow the order of the requested field list (0 id, 1 value, 2 code), and
    // has() tells whether the record holds that field at all.
    read.scan(query, { "id", "value", "code" }, [&](const FieldRow& row) {
        rows.insert(row.text(0) + " " + (row.has(1) ? std::to_string(row.integer(1)) : "-") + " " + (row.has(2) ? row.text(2) : "-"));
    });
    // e3:s1 is outside the In list, so its value of 0 never shows up, while e2:s1 yields a row
    // with neither field.
    EXPECT_EQ(rows, (std::set<std::string> { "e1:s1 1250 -", "e1:s2 - A", "e2:s1 - -" }));
    std::size_t none = 0;
    // With no matching record, the callback never runs.
    read.scan(Query { "grades" }.eq("studentId", "s9"), { "value" }, [&](const FieldRow&) { ++none; });
    EXPECT_EQ(none, 0u);
}

TEST(Store, NestedScopesCommitOnlyAtTheOutermostAndAFailedInnerScopeFailsAll)
{
    TestSchool school;
    std::vector<ChangeEvent> events;
    auto unsubscribe = school.store->onChange([&](const ChangeEvent& e) { events.push_back(e); });
    {
        Tx outer(*school.store);
        {
            Tx inner(*school.store);
            inner.put("conflicts", Json { { "id", "k1" }, { "table", "students" } });
            // Committing the inner scope only hands its writes to the outer one; nothing is
            // published yet.
            inner.commit();
        }
        EXPECT_TRUE(events.empty());
        ReadTx other(*school.store);
        // A ReadTx opened on the same thread while the outer Tx is open sees its pending write.
        EXPECT_TRUE(other.get("conflicts", "k1").has_value()) << "the writing thread reads its own transaction";
        outer.commit();
    }
    // Both scopes together produce a single change event, fired by the outer commit.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].tables.contains("conflicts"));
    // A write made straight through Tx, without a save context, is expected to be reported as not
    // local.
    EXPECT_FALSE(events[0].local);

    {
        Tx outer(*school.store);
        {
            Tx inner(*school.store);
            inner.put("conflicts", Json { { "id", "k2" }, { "table", "students" } });
        }
        EXPECT_THROW(outer.commit(), std::logic_error);
    }
    ReadTx read(*school.store);
    EXPECT_FALSE(read.get("conflicts", "k2").has_value());
    EXPECT_EQ(events.size(), 1u);
    unsubscribe();
}

TEST(Store, ReadersOnOtherThreadsSeeOnlyCommittedData)
{
    TestSchool school;
    Tx tx(*school.store);
    tx.put("conflicts", Json { { "id", "k1" }, { "table", "x" } });
    // seen starts true so that the first check passes only if the thread really wrote false.
    bool seen = true;
    // The Tx on the main thread is still open, so a reader on another thread must not see k1.
    std::thread([&] {
        ReadTx read(*school.store);
        seen = read.get("conflicts", "k1").has_value();
    }).join();
    EXPECT_FALSE(seen);
    tx.commit();
    std::thread([&] {
        ReadTx read(*school.store);
        seen = read.get("conflicts", "k1").has_value();
    }).join();
    EXPECT_TRUE(seen);
}

TEST(Store, PhotoBytesAreStoredRawAndTravelAsBase64)
{
    TestSchool school;
    auto ctx = school.context();
    Json photo { { "id", "ph1" }, { "subjectId", "s1" }, { "bytes", Json::binary({ 0xff, 0xd8, 0x00, 0x10 }) } };
    saveRecord(ctx, "photos", photo);
    ReadTx read(*school.store);
    auto stored = read.get("photos", "ph1").value();
    ASSERT_TRUE(stored["bytes"].is_binary());
    EXPECT_EQ(stored["bytes"].get_binary().size(), 4u);

    // For photos, the bytes field goes out as the standard Base64 text of its four raw bytes, and
    // decoding gives back the same binary value.
    Json wire = encodeBinaryFields("photos", stored);
    EXPECT_EQ(wire["bytes"], "/9gAEA==");
    EXPECT_EQ(decodeBinaryFields("photos", wire)["bytes"], stored["bytes"]);
    // An object keyed by positions "0" to "3" is also rebuilt into the same bytes, while the
    // number under thumbBytes is left as it is.
    Json lostType = { { "bytes", { { "0", 255 }, { "1", 216 }, { "2", 0 }, { "3", 16 } } }, { "thumbBytes", 12 } };
    Json rebuilt = decodeBinaryFields("photos", lostType);
    EXPECT_EQ(rebuilt["bytes"], stored["bytes"]);
    EXPECT_EQ(rebuilt["thumbBytes"], 12);
    // students declares no binary field, so text that happens to look like Base64 stays a string.
    EXPECT_EQ(decodeBinaryFields("students", Json { { "bytes", "AQID" } })["bytes"], "AQID");
}

TEST(Store, EstimateJsonSize)
{
    Json photo { { "bytes", Json::binary(std::vector<std::uint8_t>(10)) }, { "id", "ab" }, { "version", 2 } };
    // bytes: ceil(10/3)*4 + 5 + 4 = 25; id: 2 + 2 + 4 = 8; version: 7 + 12 = 19.
    EXPECT_EQ(estimateJsonSize("photos", &photo), 52u);
    // A null record is estimated at 8.
    EXPECT_EQ(estimateJsonSize("photos", nullptr), 8u);
    Json student { { "lastName", "SOW" } };
    // lastName (8 characters) plus SOW (3) plus 4 gives 15, the same rule as for id above.
    EXPECT_EQ(estimateJsonSize("students", &student), 15u);
}

TEST(Store, AFullDiskLeavesNothingBehind)
{
    TestSchool school;
    auto ctx = school.context();
    saveRecord(ctx, "students", Json { { "id", "s0" } });
    std::int64_t outboxBefore, auditBefore, cloudBefore;
    {
        ReadTx read(*school.store);
        outboxBefore = read.count("outbox");
        auditBefore = read.count("audit");
        cloudBefore = read.count("_outbox");
    }
    // Capping file growth means the 200000-character note below cannot fit, so the commit fails
    // partway.
    school.store->limitFileGrowth(2);
    Json big { { "id", "s1" }, { "notes", std::string(200000, 'x') } };
    try {
        // The audit item would be written in the same commit as the record.
        saveRecord(ctx, "students", big, { { "student.create", "student", "s1", "Élève inscrit" } });
        FAIL() << "the write should not fit";
    } catch (const StorageError& e) {
        // StorageError carries the French message shown to the user.
        EXPECT_STREQ(e.what(), "Espace disque insuffisant : la modification n'a pas été enregistrée.");
    }
    ReadTx read(*school.store);
    EXPECT_FALSE(read.get("students", "s1").has_value());
    // The failed save left behind no outbox, audit or cloud outbox row.
    EXPECT_EQ(read.count("outbox"), outboxBefore);
    EXPECT_EQ(read.count("audit"), auditBefore);
    EXPECT_EQ(read.count("_outbox"), cloudBefore);
}

TEST(SchoolFiles, OnlyKeysTheApplicationMakesBecomeFileNames)
{
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        { "default", "default" },
        { "ecole-3f9a2b", "ecole-3f9a2b" },
        { "ecole-", "default" },
        { "ecole-../../etc", "default" },
        { "Ecole-abc", "default" },
        { "ecole-ABC", "default" },
        { "../x", "default" },
        { "", "default" },
    };
    // The cases accept "default" and "ecole-" followed by a non-empty lowercase suffix; an empty
    // suffix, capitals, dots and slashes all fall back to "default".
    for (const auto& c : cases)
        EXPECT_EQ(safeSchoolKey(c.key), c.expected) << c.key;
    // schoolDatabasePath applies the same fallback, so an unsafe key opens the default database
    // file.
    EXPECT_EQ(schoolDatabasePath("/d", "ecole-../x").filename(), "moranda-default.sqlite");
}

TEST(SchoolFiles, LocalEntriesPersistAndAStorageErrorReadsAsAbsent)
{
    support::TempFolder folder;
    {
        LocalKeyValues local(localEntriesPath(folder.path()));
        // With no stored entry, the active school is "default".
        EXPECT_EQ(activeSchoolKey(local), "default");
        local.set("mo.activeSchool", "ecole-a1");
        local.set("mo.context", R"({"yearId":"y1"})");
    }
    LocalKeyValues reopened(localEntriesPath(folder.path()));
    EXPECT_EQ(activeSchoolKey(reopened), "ecole-a1");
    reopened.remove("mo.context");
    EXPECT_FALSE(reopened.get("mo.context").has_value());

    // The file is overwritten with invalid JSON while reopened is still alive.
    std::ofstream(localEntriesPath(folder.path())) << "{ pas du json";
    // A file that cannot be parsed reads as absent rather than throwing, and activeSchoolKey then
    // falls back to "default".
    EXPECT_FALSE(reopened.get("mo.activeSchool").has_value());
    EXPECT_EQ(activeSchoolKey(reopened), "default");

    // A path under /proc cannot be created; set must not throw, and get then reads as absent.
    LocalKeyValues unwritable("/proc/moranda-impossible/poste-local.json");
    unwritable.set("mo.activeSchool", "ecole-b2");
    EXPECT_FALSE(unwritable.get("mo.activeSchool").has_value());
}
