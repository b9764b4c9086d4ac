/*
 * Covers the database schema: the table and index list from allTables, what a new database
 * contains, the query plans of screen queries, upgrades of older databases, and refusal of damaged
 * or newer files. Old databases are built by running upgradeSchema from 0 to a chosen version and
 * inserting raw rows. Opening one with Store then upgrades it to the current version 21. Each test
 * works in its own temporary folder.
 */
#include "core/errors.h"
#include "core/schema.h"
#include "core/sqlite.h"
#include "core/store.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace moranda;
using moranda::support::TestSchool;

namespace {

// Reads the whole file as bytes, so a test can show that a refused open left it unchanged.
std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A database made by an older version of the application: its tables at that version, with rows.
void makeOldDatabase(const std::filesystem::path& path, int version, const std::vector<std::string>& inserts)
{
    // A fixed seed keeps anything upgradeSchema draws at random repeatable, and the upgrade and
    // inserts commit in one transaction.
    support::SeededRandom random(7);
    sql::Database db(path.string(), sql::Database::Mode::ReadWriteCreate);
    db.exec("BEGIN");
    upgradeSchema(db, 0, version, random);
    for (const auto& insert : inserts)
        db.exec(insert);
    db.exec("COMMIT");
}

// Names of every schema object of one type from sqlite_master, leaving out SQLite's own sqlite_
// objects.
std::set<std::string> objects(const std::filesystem::path& path, const char* type)
{
    sql::Database db(path.string(), sql::Database::Mode::ReadOnly);
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'");
    st.bind(1, std::string_view(type));
    std::set<std::string> out;
    while (st.step())
        out.insert(st.text(0));
    return out;
}

// Joins the detail column, index 3, of each EXPLAIN QUERY PLAN row; that text names any index
// SQLite picked.
std::string plan(const std::filesystem::path& path, const std::string& query)
{
    sql::Database db(path.string(), sql::Database::Mode::ReadOnly);
    auto st = db.prepare("EXPLAIN QUERY PLAN " + query);
    std::string out;
    while (st.step())
        out += st.text(3) + "\n";
    return out;
}

}

TEST(Schema, NewDatabaseHasEveryTableAndIndex)
{
    TestSchool school;
    // The current version is 21, and 41 of the 47 tables are synchronised, from settings to
    // cardImages.
    EXPECT_EQ(school.store->schemaVersion(), 21);
    EXPECT_EQ(allTables().size(), 47u);
    EXPECT_EQ(synchronisedTables().size(), 41u);
    EXPECT_EQ(synchronisedTables().front(), "settings");
    EXPECT_EQ(synchronisedTables().back(), "cardImages");

    auto tables = objects(school.databasePath(), "table");
    auto indexes = objects(school.databasePath(), "index");
    for (const auto& table : allTables()) {
        EXPECT_TRUE(tables.contains(table.name)) << table.name;
        // Indexes with a non-zero until are skipped. A multi-valued index lives as a side table
        // named by sideTableName from its first field, and any other as a SQLite index called
        // table:notation.
        for (const auto& index : table.indexes) {
            if (index.until != 0)
                continue;
            if (index.multiValued())
                EXPECT_TRUE(tables.contains(sideTableName(table.name, index.fields().front()))) << index.notation;
            else
                EXPECT_TRUE(indexes.contains(table.name + ":" + index.notation)) << table.name << index.notation;
        }
    }
    EXPECT_FALSE(indexes.contains("payments:&receiptNo"));
    EXPECT_FALSE(indexes.contains("badgeSnapshots:ref"));
}

TEST(Schema, QueriesOfTheOwningScreensUseTheIndexes)
{
    TestSchool school;
    // A receiptNo prefix search is written as the half-open range from 'AB12' up to but excluding
    // 'AB13', which an index can serve. Each case passes when the plan text names the expected
    // index anywhere.
    struct Case {
        const char* query;
        const char* index;
    } cases[] = {
        { "SELECT id FROM payments WHERE receiptNo >= 'AB12' AND receiptNo < 'AB13'", "payments:receiptNo" },
        { "SELECT id FROM attendance WHERE date >= '2026-01-01' AND date <= '2026-01-31'", "attendance:date" },
        { "SELECT id FROM evaluations WHERE classId = 'c' AND subjectId = 's' AND termId = 't'",
            "evaluations:[classId+subjectId+termId]" },
        { "SELECT seq FROM outbox WHERE \"table\" = 'students' AND \"key\" = 'x'", "outbox:[table+key]" },
        { "SELECT id FROM users WHERE login = 'awa'", "users:&login" },
    };
    for (const auto& c : cases)
        EXPECT_NE(plan(school.databasePath(), c.query).find(c.index), std::string::npos) << c.query;
}

TEST(Schema, OldDatabasesOpenAtTheCurrentVersionWithTheirData)
{
    // Versions 1, 12 and 16 each get a student and a payment stored as id plus JSON doc. After the
    // upgrade the doc fields, the pastClassIds lookup and the receiptNo prefix query must all
    // still find them.
    for (int version : { 1, 12, 16 }) {
        support::TempFolder folder;
        auto path = folder.path() / "moranda-default.sqlite";
        makeOldDatabase(path, version,
            { R"(INSERT INTO students (id, doc) VALUES ('s1', '{"id":"s1","lastName":"SOW","classId":"c1","pastClassIds":["c0"],"version":3}'))",
                R"(INSERT INTO payments (id, doc) VALUES ('p1', '{"id":"p1","receiptNo":"AB12-0001","amount":150000}'))" });
        support::FixedClock real;
        AppClock clock(real);
        support::SeededRandom random;
        Store store(path.string(), clock, random);
        EXPECT_EQ(store.schemaVersion(), 21) << version;
        ReadTx read(store);
        auto student = read.get("students", "s1");
        ASSERT_TRUE(student.has_value()) << version;
        EXPECT_EQ((*student)["lastName"], "SOW");
        EXPECT_EQ((*student)["version"], 3);
        EXPECT_EQ(read.where("students", "pastClassIds", "c0").size(), 1u) << version;
        EXPECT_EQ(read.select(Query { "payments" }.prefix("receiptNo", "AB12")).size(), 1u);
    }
}

TEST(Schema, VersionThirteenGivesTheDeviceItsCode)
{
    // Upgrading past version 12 adds a four-character deviceCode from a 32-character alphabet
    // without I, L, O or U. An existing code and its receiptSeq are kept, while a device without a
    // code gets receiptSeq 0.
    for (bool hasCode : { false, true }) {
        support::TempFolder folder;
        auto path = folder.path() / "moranda-default.sqlite";
        std::string device = hasCode ? R"({"id":"device","deviceId":"d1","deviceCode":"K7QZ","receiptSeq":41})"
                                     : R"({"id":"device","deviceId":"d1","receiptSeq":41})";
        makeOldDatabase(path, 12, { "INSERT INTO device (id, doc) VALUES ('device', '" + device + "')" });
        support::FixedClock real;
        AppClock clock(real);
        support::SeededRandom random;
        Store store(path.string(), clock, random);
        ReadTx read(store);
        auto doc = read.get("device", "device").value();
        std::string code = doc["deviceCode"];
        ASSERT_EQ(code.size(), 4u);
        EXPECT_EQ(code.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
        if (hasCode) {
            EXPECT_EQ(code, "K7QZ");
            EXPECT_EQ(doc["receiptSeq"], 41);
        } else {
            EXPECT_EQ(doc["receiptSeq"], 0);
        }
    }
}

TEST(Schema, VersionSeventeenNamesTheInstalments)
{
    support::TempFolder folder;
    auto path = folder.path() / "moranda-default.sqlite";
    // Tranches lacking an id get "tr-" plus their position in the array, and existing ids stay, so
    // f2's second tranche is tr-1, not tr-0.
    makeOldDatabase(path, 16,
        { R"(INSERT INTO feeSchedules (id, doc) VALUES ('f1', '{"id":"f1","tranches":[{"amount":100},{"amount":200}]}'))",
            R"(INSERT INTO feeSchedules (id, doc) VALUES ('f2', '{"id":"f2","tranches":[{"id":"inscription","amount":5},{"amount":6}]}'))" });
    support::FixedClock real;
    AppClock clock(real);
    support::SeededRandom random;
    Store store(path.string(), clock, random);
    ReadTx read(store);
    auto f1 = read.get("feeSchedules", "f1").value();
    auto f2 = read.get("feeSchedules", "f2").value();
    EXPECT_EQ(f1["tranches"][0]["id"], "tr-0");
    EXPECT_EQ(f1["tranches"][1]["id"], "tr-1");
    EXPECT_EQ(f2["tranches"][0]["id"], "inscription");
    EXPECT_EQ(f2["tranches"][1]["id"], "tr-1");
}

TEST(Schema, AFailedUpgradeLeavesTheFileAsItWas)
{
    support::TempFolder folder;
    auto path = folder.path() / "moranda-default.sqlite";
    // Two badges issued with the same reference before references became unique: the unique index of the
    // next version cannot be built.
    makeOldDatabase(path, 5,
        { R"(INSERT INTO badgeSnapshots (id, doc) VALUES ('b1', '{"id":"b1","ref":"BDG-1"}'))",
            R"(INSERT INTO badgeSnapshots (id, doc) VALUES ('b2', '{"id":"b2","ref":"BDG-1"}'))" });
    std::string before = fileBytes(path);
    support::FixedClock real;
    AppClock clock(real);
    support::SeededRandom random;
    // The upgrade fails as a whole: Store throws StorageError, the bytes are unchanged and
    // user_version still reads 5.
    EXPECT_THROW(Store(path.string(), clock, random), StorageError);
    EXPECT_EQ(fileBytes(path), before);
    sql::Database db(path.string(), sql::Database::Mode::ReadOnly);
    EXPECT_EQ(db.userVersion(), 5);
}

TEST(Schema, UnreadableFilesAreRefusedUntouched)
{
    // The truncated header is 23 bytes: the 16-byte SQLite header string with its NUL, then 7
    // bytes of garbage. Each case checks a substring of the message and that the file keeps its
    // exact bytes.
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    } cases[] = {
        { "not a database", std::string(4096, 'x'), "est endommagé ou n'est pas une base de données Moranda" },
        { "truncated header", std::string("SQLite format 3\0garbage", 23), "est endommagé ou n'est pas une base de données Moranda" },
    };
    for (const auto& c : cases) {
        support::TempFolder folder;
        auto path = folder.path() / "moranda-default.sqlite";
        std::ofstream(path, std::ios::binary) << c.content;
        support::FixedClock real;
        AppClock clock(real);
        support::SeededRandom random;
        try {
            Store store(path.string(), clock, random);
            ADD_FAILURE() << c.name;
        } catch (const StorageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_EQ(fileBytes(path), c.content) << c.name;
    }
}

TEST(Schema, ANewerDatabaseIsRefused)
{
    support::TempFolder folder;
    auto path = folder.path() / "moranda-default.sqlite";
    {
        // The inner scope closes this connection before Store opens the file, whose user_version
        // 22 is one above the current version.
        sql::Database db(path.string(), sql::Database::Mode::ReadWriteCreate);
        db.setUserVersion(22);
    }
    support::FixedClock real;
    AppClock clock(real);
    support::SeededRandom random;
    try {
        Store store(path.string(), clock, random);
        FAIL();
    } catch (const StorageError& e) {
        EXPECT_NE(std::string(e.what()).find("version plus récente de Moranda"), std::string::npos);
    }
}
