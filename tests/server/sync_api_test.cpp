// The school server's synchronisation API, through HTTP against the real program, on SQLite and on
// PostgreSQL (MORANDA_TEST_PG, set by scripts/test).

#include "core/setup_code.h"
#include "tests/server/server_process.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

using namespace moranda;
using namespace moranda::test;

namespace {

// Chooses the store each parameterized test runs on: Sqlite keeps its database in the fixture's
// temporary folder, Postgres uses the database named by the environment variable.
enum class Backend { Sqlite, Postgres };

// Compared whole against the body of every 426 answer, so it must stay in step with the server's
// wording and with the "--min-version 1.5.0" that serverOptions passes.
constexpr const char* kVersionRefused = "Mise à jour obligatoire : ce serveur n'accepte que Moranda 1.5.0 ou plus récent.";

// Builds one entry of a push's "changes" list; a null `data` is a deletion, and a null `fields`
// leaves the key out, which the whole-row cases of PushDecidesEachChangeAgainstTheServerRow show
// the server decides on differently from a field list.
Json change(const std::string& table, const std::string& key, Json data, std::int64_t version, std::int64_t baseVersion,
    Json fields = nullptr)
{
    // Every change carries the same fixed updatedAt stamp, so only version, baseVersion, data and
    // fields differ between the cases.
    Json c { { "table", table }, { "key", key }, { "data", std::move(data) }, { "version", version },
        { "baseVersion", baseVersion }, { "updatedAt", "2026-12-15T10:00:00.000Z" } };
    // Only a non-null `fields` is sent; an empty array would still be sent, as a list naming no
    // field.
    if (!fields.is_null())
        c["fields"] = std::move(fields);
    return c;
}

// A complete class row as a workstation stores it, stamps included; the device defaults to
// poste-a, so a row written by another workstation must pass its device, as the poste-b pushes
// below do.
Json classRow(const std::string& key, const std::string& name, const std::string& room, std::int64_t version,
    const std::string& device = "poste-a")
{
    return { { "id", key }, { "name", name }, { "level", "6e" }, { "room", room }, { "version", version },
        { "updatedAt", "2026-12-15T10:00:00.000Z" }, { "updatedBy", "u1" }, { "deviceId", device } };
}

// The list of the push answer that names (table, key), with its entry.
std::pair<std::string, Json> verdictOf(const Json& answer, const std::string& table, const std::string& key)
{
    // The lists are searched in this fixed order and the first match wins; push() separately
    // checks that each change is named in exactly one list.
    for (const char* list : { "accepted", "stale", "forbidden", "conflicts" })
        for (const auto& item : answer[list])
            if (item["table"] == table && item["key"] == key)
                return { list, item };
    // Not found yields the list name "aucune" with a null entry, so a failing comparison prints
    // that name rather than crashing.
    return { "aucune", Json() };
}

// Each test gets a fresh temporary folder, one school added through the command line, and a server
// process already listening; the suite runs once per Backend.
class SyncApi : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // For Postgres the URL must come from the environment; GTEST_SKIP in SetUp ends the test
        // before any school or server is made.
        if (GetParam() == Backend::Postgres) {
            const char* url = std::getenv("MORANDA_TEST_PG");
            if (!url)
                GTEST_SKIP() << "MORANDA_TEST_PG n'est pas défini : les tests PostgreSQL du serveur ne tournent que "
                                "par scripts/test (make test), qui démarre une base jetable.";
            // These arguments are reused for every school command, every restart and every second
            // instance, so all of them reach the same store.
            m_storeArgs = { "--database", url };
        } else {
            m_storeArgs = { "--data-dir", m_folder.path().string() };
        }
        // The school is created before the server starts; its key is the default for
        // workstation().
        m_school = addSchool(m_storeArgs, "Lycée Donka");
        start();
    }

    // Assigning a new ServerProcess destroys the previous one; RestartKeepsRowsAndCursorsMoveOn
    // stops the server first and then calls this to start a new process on the same store.
    void start() { m_server = std::make_unique<ServerProcess>(m_storeArgs, serverOptions()); }

    // A two-second watch makes an unwoken watch end quickly in the tests; the minimum version here
    // is the one kVersionRefused names.
    static std::vector<std::string> serverOptions() { return { "--watch-seconds", "2", "--min-version", "1.5.0" }; }

    // An empty argument means the school's own key, so a keyless client cannot be made through
    // this; the key tests build SyncClient directly.
    SyncClient workstation(const std::string& key = {})
    {
        return SyncClient(m_server->port(), key.empty() ? m_school.key : key);
    }

    // Sends the changes as `device` and checks what every push answer must satisfy: each change named in exactly
    // one list, and a merged row only for an accepted change.
    Json push(const std::string& device, const std::vector<Json>& changes)
    {
        // The push body always names the workstation code "P1" besides the device, whatever the
        // device.
        auto reply = workstation().postJson(
            "/api/sync/push", Json { { "deviceId", device }, { "posteCode", "P1" }, { "changes", changes } });
        EXPECT_EQ(reply.status, 200) << reply.body.dump();
        const Json& answer = reply.body;
        // Multisets rather than sets, so a pair sent twice in one batch must also be answered
        // twice.
        std::multiset<std::pair<std::string, std::string>> sent, answered;
        for (const auto& c : changes)
            sent.emplace(c["table"].get<std::string>(), c["key"].get<std::string>());
        for (const char* list : { "accepted", "stale", "forbidden", "conflicts" })
            for (const auto& item : answer[list])
                answered.emplace(item["table"].get<std::string>(), item["key"].get<std::string>());
        // Fails on a change left unanswered, answered twice, or an answer naming something never
        // sent.
        EXPECT_EQ(answered, sent) << answer.dump();
        // A merged row sent back for a change that was not accepted fails here.
        for (const auto& m : answer["merged"])
            EXPECT_EQ(verdictOf(answer, m["table"], m["key"]).first, "accepted") << m.dump();
        // The server time must be UTC with exactly three digits of milliseconds.
        EXPECT_TRUE(std::regex_match(
            answer["serverTime"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
            << answer["serverTime"];
        return answer;
    }

    // The default bound of 2 MB lies inside the server's range, so it is not clamped.
    Json pull(const std::string& device, std::int64_t since, bool includeOwn, std::int64_t maxBytes = 2 * 1024 * 1024)
    {
        auto reply = workstation().get("/api/sync/pull?since=" + std::to_string(since) + "&deviceId=" + device
            + "&includeOwn=" + (includeOwn ? "1" : "0") + "&maxBytes=" + std::to_string(maxBytes));
        EXPECT_EQ(reply.status, 200) << reply.body.dump();
        // A page holds at least one row, however large; beyond one, it stays within the bound (64 KB to 8 MB).
        if (reply.body["changes"].size() > 1) {
            // The server clamps the asked bound into 64 KB to 8 MB: asking 10 bytes gives 65536,
            // asking 100000000 gives 8388608; a single oversized row is exempt, hence the check
            // only for pages of two or more rows.
            EXPECT_LE(
                reply.bytes, static_cast<std::size_t>(std::clamp<std::int64_t>(maxBytes, 65536, 8 * 1024 * 1024)));
        }
        return reply.body;
    }

    // Every row the server holds, as a map "table/key" -> data, read page by page.
    std::map<std::string, Json> serverRows()
    {
        // Deleted rows come back with null data and are kept as null entries, which
        // PushDecidesEachChangeAgainstTheServerRow relies on to tell a deletion from a row never
        // stored.
        std::map<std::string, Json> rows;
        std::int64_t cursor = 0;
        // Pulls as "lecteur" with includeOwn so no workstation's rows are left out; a key met
        // again on a later page replaces the earlier entry.
        for (Json page = pull("lecteur", 0, true);; page = pull("lecteur", cursor, true)) {
            for (const auto& c : page["changes"])
                rows[c["table"].get<std::string>() + "/" + c["key"].get<std::string>()] = c["data"];
            // The cursor is taken before testing "more", so the next pull starts right after this
            // page.
            cursor = page["cursor"];
            if (!page["more"])
                break;
        }
        return rows;
    }

    // The cursor after the last row written so far.
    std::int64_t cursorNow()
    {
        // Reads every page only for the final cursor, so that later pulls or watches from it see
        // only rows written afterwards.
        std::int64_t cursor = 0;
        for (;;) {
            Json page = pull("lecteur", cursor, true);
            cursor = page["cursor"];
            if (!page["more"])
                return cursor;
        }
    }

    // Constructed for both backends, though only the Sqlite arguments point into it.
    support::TempFolder m_folder;
    std::vector<std::string> m_storeArgs;
    // Holds the school's id, key and set-up code as printed by the add command.
    CreatedSchool m_school;
    std::unique_ptr<ServerProcess> m_server;
};

}

TEST_P(SyncApi, HelloNamesTheSchoolAndCountsItsRowsDeletionsIncluded)
{
    // A new school holds no rows, so the count starts at 0.
    auto reply = workstation().postJson("/api/sync/hello", Json::object());
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, (Json { { "name", "Lycée Donka" }, { "records", 0 } }));

    push("poste-a",
        { change("classes", "c1", classRow("c1", "6e A", "12", 1), 1, 0),
            change("classes", "c2", classRow("c2", "6e B", "13", 1), 1, 0) });
    // Deletes c2 from version 1; the count that follows is still 2 because a deletion is stored as
    // a row.
    push("poste-a", { change("classes", "c2", nullptr, 2, 1) });
    // A raw "{}" body rather than postJson, so both ways of sending an empty object are exercised.
    EXPECT_EQ(workstation().post("/api/sync/hello", "{}").body["records"], 2);

    // `school list` reports the same count.
    std::vector<std::string> args { "school", "list" };
    // The store arguments are appended so the command line reads the same store as the running
    // server.
    args.insert(args.end(), m_storeArgs.begin(), m_storeArgs.end());
    auto list = runCommand(args);
    EXPECT_EQ(list.exitCode, 0);
    // The list prints one line per school: id, name and row count separated by tabs.
    EXPECT_NE(list.output.find(m_school.id + "\tLycée Donka\t2\n"), std::string::npos) << list.output;
}

TEST_P(SyncApi, SchoolAddDrawsADistinctKeyAndPrintsItsSetUpCode)
{
    // A second school on the same store, to check that keys differ between schools.
    auto other = addSchool(m_storeArgs, "École primaire Kaloum");
    for (const auto& school : { m_school, other }) {
        // Keys use only the URL-safe Base64 alphabet and are at least 24 characters long.
        EXPECT_TRUE(std::regex_match(school.key, std::regex("[A-Za-z0-9_-]{24,}"))) << school.key;
        // Without --url the printed code carries the default local address and port 8470.
        EXPECT_EQ(school.setupCode, setupCode("http://127.0.0.1:8470", school.key));
    }
    EXPECT_NE(other.key, m_school.key);

    // Here the code must carry the address given with --url instead of the default.
    std::vector<std::string> args { "school", "add", "--name", "Collège de Dixinn", "--url", "http://10.0.0.2:8470" };
    args.insert(args.end(), m_storeArgs.begin(), m_storeArgs.end());
    auto added = runCommand(args);
    ASSERT_EQ(added.exitCode, 0);
    std::smatch key;
    // The key is read from the printed line so the expected set-up code can be built from it.
    ASSERT_TRUE(std::regex_search(added.output, key, std::regex("Clé de l'établissement : (\\S+)")));
    EXPECT_NE(added.output.find(setupCode("http://10.0.0.2:8470", key[1])), std::string::npos) << added.output;

    // Index 3 is the value after --name; a name of spaces alone must be refused before any key is
    // printed.
    args[3] = "   ";
    auto refused = runCommand(args);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_EQ(refused.output, "") << "no key for a school without a name";
}

// One case per rule. Before each, the server holds for its key: classes/<key> written by poste-a at version 1
// (name "6e A", room "12") then at version 2 with only the room changed to "14" ("live"); the same then
// deleted at version 3 ("deleted"); an audit entry at version 1 ("audit"); or nothing ("none").
TEST_P(SyncApi, PushDecidesEachChangeAgainstTheServerRow)
{
    // What the server holds for a case's key before poste-b's change arrives, as described above
    // the test.
    enum class Held { Live, Deleted, Audit, None };
    struct Case {
        const char* what;
        Held held;
        std::string table;
        // The loop below fills in id, version and deviceId, so each case states only the business
        // fields.
        Json data; // Without "id": the key is filled in. Null: deletion.
        std::int64_t version;
        std::int64_t baseVersion;
        Json fields;
        std::string list;
        // Checked only when the expected list is "accepted".
        std::int64_t acceptedVersion;
        // The server's row afterwards, compared on these fields (null: deleted there).
        Json after;
        // Whether the answer's "merged" list must hold this key.
        bool merged;
    };
    // The server's row after Live setup: the name from version 1 and the room from version 2.
    const Json liveAfter = { { "name", "6e A" }, { "room", "14" }, { "version", 2 } };
    // Data equal to the server's current Live row in every business field, for the cases where
    // poste-b sends what the server already holds.
    const Json live = { { "name", "6e A" }, { "level", "6e" }, { "room", "14" } };
    // Worked example, the second case: poste-b changed only the name from base 1 (room 12); the
    // server at version 2 has room 14, so it writes name "6e B" with room 14 at version 3 and
    // returns that row as merged.
    const Case cases[] = {
        { "a change made on the server's version is written", Held::Live, "classes",
            { { "name", "6e B" }, { "level", "6e" }, { "room", "14" } }, 3, 2, Json::array({ "name" }), "accepted", 3,
            { { "name", "6e B" }, { "room", "14" }, { "version", 3 } }, false },
        { "fields untouched on the server since the base are merged", Held::Live, "classes",
            { { "name", "6e B" }, { "level", "6e" }, { "room", "12" } }, 2, 1, Json::array({ "name" }), "accepted", 3,
            { { "name", "6e B" }, { "room", "14" }, { "version", 3 } }, true },
        { "a field changed on both sides to different values is a conflict", Held::Live, "classes",
            { { "name", "6e A" }, { "level", "6e" }, { "room", "16" } }, 2, 1, Json::array({ "room" }), "conflicts", 0,
            liveAfter, false },
        { "a field changed on both sides to the same value is accepted at the server's version", Held::Live, "classes",
            live, 2, 1, Json::array({ "room" }), "accepted", 2, liveAfter, false },
        { "a change the server already holds is accepted at its version, with the server's row", Held::Live,
            "classes", { { "name", "6e A" }, { "level", "6e" }, { "room", "12" } }, 2, 1, Json::array({ "name" }),
            "accepted", 2, liveAfter, true },
        { "the same value on a common field does not lose the other fields", Held::Live, "classes",
            { { "name", "6e C" }, { "level", "6e" }, { "room", "14" } }, 2, 1, Json::array({ "room", "name" }),
            "accepted", 3, { { "name", "6e C" }, { "room", "14" }, { "version", 3 } }, false },
        { "a whole row equal but for its stamps is accepted at the server's version", Held::Live, "classes", live, 2, 1,
            nullptr, "accepted", 2, liveAfter, false },
        { "a whole row from an old base that differs is a conflict", Held::Live, "classes",
            { { "name", "6e B" }, { "level", "6e" }, { "room", "12" } }, 2, 1, nullptr, "conflicts", 0, liveAfter,
            false },
        { "a base above the server's version is taken as the next version", Held::Live, "classes",
            { { "name", "6e D" }, { "level", "6e" }, { "room", "14" } }, 8, 7, nullptr, "accepted", 3,
            { { "name", "6e D" }, { "version", 3 } }, false },
        { "a deletion from the server's version is written", Held::Live, "classes", nullptr, 3, 2, nullptr, "accepted",
            3, nullptr, false },
        { "a deletion from an old base is a conflict", Held::Live, "classes", nullptr, 2, 1, nullptr, "conflicts", 0,
            liveAfter, false },
        { "a deletion of a deleted row is stale", Held::Deleted, "classes", nullptr, 3, 2, nullptr, "stale", 0, nullptr,
            false },
        { "a change from before a deletion is a conflict", Held::Deleted, "classes", live, 2, 1,
            Json::array({ "name" }), "conflicts", 0, nullptr, false },
        { "a change on top of the deletion brings the row back", Held::Deleted, "classes", live, 4, 3, nullptr,
            "accepted", 4, { { "name", "6e A" }, { "version", 4 } }, false },
        { "a row made anew over another workstation's deletion is a conflict", Held::Deleted, "classes", live, 1, 0,
            nullptr, "conflicts", 0, nullptr, false },
        { "a new row keeps its own version", Held::None, "classes", live, 5, 4, nullptr, "accepted", 5,
            { { "name", "6e A" }, { "version", 5 } }, false },
        { "a new row gets at least version 1", Held::None, "classes", live, 0, 0, nullptr, "accepted", 1,
            { { "version", 1 } }, false },
        { "a deletion of a row never seen is kept as a deletion", Held::None, "classes", nullptr, 2, 1, nullptr,
            "accepted", 2, nullptr, false },
        { "a table the workstations do not share is forbidden", Held::None, "outbox", live, 1, 0, nullptr, "forbidden",
            0, Json(), false },
        { "an unknown table is forbidden", Held::None, "secrets", live, 1, 0, nullptr, "forbidden", 0, Json(), false },
        { "a student is never deleted", Held::None, "students", nullptr, 2, 1, nullptr, "forbidden", 0, Json(), false },
        { "an audit entry is never deleted", Held::Audit, "audit", nullptr, 2, 1, nullptr, "forbidden", 0,
            { { "summary", "Élève inscrit" }, { "version", 1 } }, false },
        { "an audit entry is never changed", Held::Audit, "audit",
            { { "action", "student.create" }, { "summary", "Élève supprimé" } }, 2, 1, nullptr, "forbidden", 0,
            { { "summary", "Élève inscrit" }, { "version", 1 } }, false },
        { "an audit entry sent again is accepted as it is", Held::Audit, "audit",
            { { "action", "student.create" }, { "summary", "Élève inscrit" },
                { "updatedAt", "2026-12-16T08:00:00.000Z" } },
            1, 0, nullptr, "accepted", 1, { { "summary", "Élève inscrit" }, { "version", 1 } }, false },
    };

    // Each case gets its own key k1, k2, ..., so the cases share one store without touching each
    // other's rows.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string key = "k" + std::to_string(++n);
        // Live and Deleted setups both push version 1, then version 2 with only the room named as
        // changed.
        if (c.held == Held::Live || c.held == Held::Deleted) {
            push("poste-a", { change("classes", key, classRow(key, "6e A", "12", 1), 1, 0) });
            push("poste-a", { change("classes", key, classRow(key, "6e A", "14", 2), 2, 1, Json::array({ "room" })) });
            if (c.held == Held::Deleted)
                push("poste-a", { change("classes", key, nullptr, 3, 2) });
        } else if (c.held == Held::Audit) {
            // An audit entry is written once, at version 1, by poste-a.
            push("poste-a",
                { change("audit", key,
                    { { "id", key }, { "action", "student.create" }, { "summary", "Élève inscrit" }, { "version", 1 } },
                    1, 0) });
        }
        // Snapshot taken before poste-b's push, to compare against the "remote" of a conflict.
        auto before = serverRows();
        std::string rowName = c.table + "/" + key;

        // The change is sent as poste-b, so the server cannot take it as poste-a's own unanswered
        // write, which AWorkstationsOwnUnansweredWriteIsNotAConflict shows is not a conflict.
        Json data = c.data;
        if (data.is_object()) {
            data["id"] = key;
            data["version"] = c.version;
            data["deviceId"] = "poste-b";
        }
        // Only one change per push, so each answer reflects this case alone.
        Json answer = push("poste-b", { change(c.table, key, data, c.version, c.baseVersion, c.fields) });
        auto [list, item] = verdictOf(answer, c.table, key);
        EXPECT_EQ(list, c.list) << answer.dump();
        if (c.list == "accepted") {
            // For example, the base 7 case sits on a server row at version 2 and is accepted at 3,
            // not 8.
            EXPECT_EQ(item["version"], c.acceptedVersion) << answer.dump();
        }
        if (c.list == "conflicts") {
            // For a Deleted row the "remote" is null, the deletion itself.
            EXPECT_EQ(item["remote"], before[rowName]) << "the server's row as it stands";
        }

        auto after = serverRows();
        // Deletion cases and forbidden cases both use a null expectation; the list name tells them
        // apart: a deletion must leave a null row, a forbidden change must leave nothing.
        if (c.after.is_null() && c.list != "forbidden") {
            ASSERT_TRUE(after.contains(rowName));
            EXPECT_TRUE(after[rowName].is_null()) << after[rowName].dump();
        } else if (c.after.is_object()) {
            ASSERT_TRUE(after.contains(rowName));
            // Only the listed fields are compared, so stamps the server rewrites do not matter.
            for (const auto& [field, value] : c.after.items())
                EXPECT_EQ(after[rowName][field], value) << field << " in " << after[rowName].dump();
        } else {
            EXPECT_FALSE(after.contains(rowName)) << "nothing stored for a refused table";
        }
        bool merged = false;
        // Keys are unique per case, so a merged entry with this key belongs to this case.
        for (const auto& m : answer["merged"]) {
            if (m["key"] == key) {
                merged = true;
                // The merged row sent back is the server's whole row as stored, not just the
                // changed fields.
                EXPECT_EQ(m["data"], after[rowName]) << "the merged row is the server's whole row";
            }
        }
        EXPECT_EQ(merged, c.merged) << answer.dump();
    }
}

// A workstation whose answer was lost sends its change again, often with a later edit on top: its own write is
// not the other side of a conflict.
TEST_P(SyncApi, AWorkstationsOwnUnansweredWriteIsNotAConflict)
{
    // Version 1 is written, then sent again at version 1 from base 0 with a new name, as if the
    // first answer never arrived.
    push("poste-a", { change("classes", "k1", classRow("k1", "6e A", "12", 1), 1, 0) });
    Json answer = push("poste-a", { change("classes", "k1", classRow("k1", "6e A bis", "12", 1), 1, 0) });
    // The resend lands on top of the earlier write, so the server assigns version 2.
    EXPECT_EQ(verdictOf(answer, "classes", "k1"), std::make_pair(std::string("accepted"), Json { { "table", "classes" }, { "key", "k1" }, { "version", 2 } }));
    EXPECT_EQ(serverRows()["classes/k1"]["name"], "6e A bis");

    push("poste-a", { change("classes", "k2", classRow("k2", "6e B", "12", 1), 1, 0) });
    push("poste-a", { change("classes", "k2", nullptr, 2, 1) });
    // After its own deletion at version 2, poste-a sends the row again from base 0; it is accepted
    // because the deletion was its own.
    answer = push("poste-a", { change("classes", "k2", classRow("k2", "6e B", "14", 1), 1, 0) });
    EXPECT_EQ(verdictOf(answer, "classes", "k2").first, "accepted") << "made again after its own deletion";
    EXPECT_EQ(serverRows()["classes/k2"]["room"], "14");

    // Written first at version 2 from base 0, then again at version 3 still from base 0.
    push("poste-a", { change("classes", "k4", classRow("k4", "6e D", "12", 2), 2, 0) });
    answer = push("poste-a", { change("classes", "k4", classRow("k4", "6e D", "20", 3), 3, 0) });
    EXPECT_EQ(verdictOf(answer, "classes", "k4").first, "accepted") << "made in two edits, unanswered, edited again";
    EXPECT_EQ(serverRows()["classes/k4"]["room"], "20");

    // Another workstation's write in between is a conflict as ever.
    push("poste-a", { change("classes", "k3", classRow("k3", "6e C", "12", 1), 1, 0) });
    // poste-b changes the room from base 1, so poste-a's later resend from base 0 meets another
    // workstation's write.
    push("poste-b", { change("classes", "k3", classRow("k3", "6e C", "16", 2, "poste-b"), 2, 1, Json::array({ "room" })) });
    answer = push("poste-a", { change("classes", "k3", classRow("k3", "6e C", "18", 1), 1, 0) });
    EXPECT_EQ(verdictOf(answer, "classes", "k3").first, "conflicts");
}

TEST_P(SyncApi, APushSentTwiceWritesNothingTheSecondTime)
{
    push("poste-a",
        { change("classes", "c1", classRow("c1", "6e A", "12", 1), 1, 0),
            change("classes", "c2", classRow("c2", "6e B", "13", 1), 1, 0) });
    // One update, one deletion, one new class and one new grade, so the second send meets every
    // kind of change already written.
    std::vector<Json> batch = { change("classes", "c1", classRow("c1", "6e A", "15", 2), 2, 1, Json::array({ "room" })),
        change("classes", "c2", nullptr, 2, 1), change("classes", "c3", classRow("c3", "5e A", "2", 1), 1, 0),
        change("grades", "e1:s1", { { "id", "e1:s1" }, { "value", 1250 }, { "version", 1 } }, 1, 0) };
    Json first = push("poste-a", batch);
    // The cursor after the first push; anything pulled from it later would be a second write.
    std::int64_t cursor = cursorNow();
    Json second = push("poste-a", batch);

    for (const auto& [table, key] : std::vector<std::pair<std::string, std::string>> {
             { "classes", "c1" }, { "classes", "c3" }, { "grades", "e1:s1" } }) {
        EXPECT_EQ(verdictOf(first, table, key).first, "accepted");
        // The repeated change gets the same list and the same version as the first time.
        EXPECT_EQ(verdictOf(second, table, key), verdictOf(first, table, key)) << second.dump();
    }
    // The deletion is the exception: the second time it is stale rather than accepted.
    EXPECT_EQ(verdictOf(second, "classes", "c2").first, "stale") << "the deletion is already there";
    EXPECT_TRUE(second["merged"].empty());
    // An empty page from the cursor proves the second push stored no row at all.
    Json page = pull("lecteur", cursor, true);
    EXPECT_TRUE(page["changes"].empty()) << "nothing was written again: " << page.dump();
}

TEST_P(SyncApi, APushWithAMalformedChangeWritesNothing)
{
    // The second change's data is a string; the whole push is refused, including the valid first
    // change.
    auto reply = workstation().postJson("/api/sync/push",
        Json { { "deviceId", "poste-a" },
            { "changes",
                Json::array({ change("classes", "c1", classRow("c1", "6e A", "12", 1), 1, 0),
                    { { "table", "classes" }, { "key", "c2" }, { "data", "texte" }, { "version", 1 },
                        { "baseVersion", 0 } } }) } });
    EXPECT_EQ(reply.status, 400);
    // Changes are numbered from 1 in the error, so n° 2 is the second entry.
    EXPECT_EQ(reply.body["error"], "Requête invalide : modification n° 2 : « data » doit être un objet ou null.");
    // Zero records shows the valid first change was not written either.
    EXPECT_EQ(workstation().post("/api/sync/hello", "{}").body["records"], 0);
}

TEST_P(SyncApi, PullPagesUnderTheByteBoundAndKeepsCursorOrder)
{
    // Thirty rows of about 5 KB each, roughly 150 KB, which cannot fit in one 64 KB page.
    std::string filler(5000, 'x');
    std::vector<Json> changes;
    std::vector<std::string> order;
    for (int i = 0; i < 30; ++i) {
        std::string key = "s" + std::to_string(100 + i);
        order.push_back(key);
        changes.push_back(change("students", key, { { "id", key }, { "notes", filler }, { "version", 1 } }, 1, 0));
    }
    push("poste-a", changes);

    std::vector<std::string> received;
    std::int64_t cursor = 0;
    int pages = 0;
    for (;;) {
        // poste-b asks without its own rows, but poste-a wrote all of them, so every row is
        // delivered.
        Json page = pull("poste-b", cursor, false, 65536);
        ++pages;
        ASSERT_FALSE(page["changes"].empty());
        for (const auto& c : page["changes"])
            received.push_back(c["key"]);
        // The cursor must rise on every page, or paging would never end.
        ASSERT_GT(page["cursor"].get<std::int64_t>(), cursor);
        cursor = page["cursor"];
        // "remaining" counts rows still to come after this page: after a first page of 12, it is
        // 18.
        EXPECT_EQ(page["remaining"], static_cast<std::int64_t>(order.size() - received.size()));
        EXPECT_EQ(page["more"], received.size() < order.size());
        if (!page["more"])
            break;
    }
    // Rows arrive in the order they were pushed.
    EXPECT_EQ(received, order);
    EXPECT_GE(pages, 3) << "150 KB of rows do not fit in one 64 KB page";

    // The bound is never below 64 KB, whatever is asked.
    EXPECT_GT(pull("poste-b", 0, false, 10)["changes"].size(), 1u);
    // Pulling from the last cursor returns no rows.
    Json rest = pull("poste-b", cursor, false);
    EXPECT_TRUE(rest["changes"].empty());
    // With no new row the cursor is returned unchanged, so a workstation can keep it as it is.
    EXPECT_EQ(rest["cursor"], cursor) << "with nothing new the cursor stays";
    EXPECT_EQ(rest["more"], false);
}

TEST_P(SyncApi, PullSendsARowLargerThanThePageAloneAndCapsPagesAtEightMegabytes)
{
    // Each photo alone is larger than a 64 KB page.
    std::string big(100 * 1024, 'b');
    push("poste-a",
        { change("photos", "p1", { { "id", "p1" }, { "bytes", big }, { "version", 1 } }, 1, 0),
            change("photos", "p2", { { "id", "p2" }, { "bytes", big }, { "version", 1 } }, 1, 0) });
    Json page = pull("poste-b", 0, false, 65536);
    // The first page holds one oversized row rather than none, so paging still moves on.
    ASSERT_EQ(page["changes"].size(), 1u);
    EXPECT_EQ(page["changes"][0]["key"], "p1");
    EXPECT_EQ(page["remaining"], 1);

    // Ten rows of 1 MB, more than an 8 MB page can hold.
    std::string megabyte(1024 * 1024, 'm');
    std::vector<Json> changes;
    for (int i = 0; i < 10; ++i)
        changes.push_back(change(
            "documents", "d" + std::to_string(i), { { "id", "d" + std::to_string(i) }, { "pdf", megabyte } }, 1, 0));
    push("poste-a", changes);
    // Asked directly rather than through pull(), to ask 100 MB and check the 8 MB cap and the
    // "more" flag here.
    auto reply = workstation().get("/api/sync/pull?since=0&deviceId=poste-b&includeOwn=0&maxBytes=100000000");
    ASSERT_EQ(reply.status, 200);
    EXPECT_LE(reply.bytes, 8u * 1024 * 1024);
    EXPECT_EQ(reply.body["more"], true);
}

TEST_P(SyncApi, PullLeavesOutTheAskingWorkstationsRowsButMovesItsCursorPastThem)
{
    // Rows interleave two workstations: a1 and a2 from poste-a, b1 from poste-b.
    push("poste-a", { change("classes", "a1", classRow("a1", "6e A", "1", 1), 1, 0) });
    push("poste-b", { change("classes", "b1", classRow("b1", "6e B", "2", 1, "poste-b"), 1, 0) });
    push("poste-a", { change("classes", "a2", classRow("a2", "6e C", "3", 1), 1, 0) });

    Json own = pull("poste-a", 0, true);
    // Without its own rows poste-a receives only b1, yet the cursor must reach as far as with
    // them.
    Json others = pull("poste-a", 0, false);
    ASSERT_EQ(own["changes"].size(), 3u);
    ASSERT_EQ(others["changes"].size(), 1u);
    EXPECT_EQ(others["changes"][0]["key"], "b1");
    // Otherwise poste-a would receive its own rows a1 and a2 again.
    EXPECT_EQ(others["cursor"], own["cursor"]) << "the cursor covers the skipped rows of poste-a";
    EXPECT_EQ(others["remaining"], 0);
    EXPECT_EQ(others["more"], false);

    // Remaining counts only the rows the workstation will receive.
    std::string big(40 * 1024, 'x');
    for (const auto& [device, key] : std::vector<std::pair<std::string, std::string>> {
             { "poste-b", "b2" }, { "poste-a", "a3" }, { "poste-b", "b3" }, { "poste-a", "a4" }, { "poste-b", "b4" } })
        push(device, { change("students", key, { { "id", key }, { "notes", big } }, 1, 0) });
    // From the earlier cursor the first row poste-a may receive is b2; a3 and a4 are skipped.
    Json page = pull("poste-a", own["cursor"], false, 65536);
    ASSERT_EQ(page["changes"].size(), 1u);
    EXPECT_EQ(page["changes"][0]["key"], "b2");
    // Two rows remain, b3 and b4; poste-a's own a3 and a4 are not counted.
    EXPECT_EQ(page["remaining"], 2);
    EXPECT_EQ(page["more"], true);
}

TEST_P(SyncApi, WatchWakesOnAnotherWorkstationsPush)
{
    // The cursor covers every row so far, so only a new row can change the watch's answer.
    std::int64_t cursor = cursorNow();
    // The watch runs on its own thread because it blocks until woken or until its wait ends.
    auto watch = std::async(std::launch::async,
        [&] { return workstation().get("/api/sync/watch?since=" + std::to_string(cursor) + "&deviceId=poste-b"); });
    // The watch is waiting by now; if the push did not wake it, it would answer false after its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // A push from another device than the watcher's.
    push("poste-a", { change("classes", "c1", classRow("c1", "6e A", "12", 1), 1, 0) });
    auto reply = watch.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, (Json { { "changed", true } }));

    // Rows already newer than the cursor answer at once, with no push needed.
    EXPECT_EQ(
        workstation().get("/api/sync/watch?since=" + std::to_string(cursor) + "&deviceId=poste-b").body["changed"],
        true);
}

TEST_P(SyncApi, WatchEndsUnchangedWhenOnlyTheWatcherWrote)
{
    // One row of poste-a's before the watch, so the cursor is not 0.
    push("poste-a", { change("classes", "c1", classRow("c1", "6e A", "12", 1), 1, 0) });
    std::int64_t cursor = cursorNow();
    auto watch = std::async(std::launch::async,
        [&] { return workstation().get("/api/sync/watch?since=" + std::to_string(cursor) + "&deviceId=poste-a"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Written by the watcher's own device, so it must not wake the watch, which ends after its
    // two-second wait.
    push("poste-a", { change("classes", "c2", classRow("c2", "6e B", "12", 1), 1, 0) });
    EXPECT_EQ(watch.get().body, (Json { { "changed", false } }));
    // From cursor 0 every row is poste-a's own, so even the whole history gives false.
    EXPECT_EQ(workstation().get("/api/sync/watch?since=0&deviceId=poste-a").body["changed"], false)
        << "every row is poste-a's own";
}

TEST_P(SyncApi, OlderMissingOrUnreadableVersionsAreAnswered426)
{
    struct Case {
        // A missing value means no version is sent at all, unlike the empty string.
        std::optional<std::string> version;
        int status;
    };
    // Only three-part numeric versions at or above 1.5.0 pass; a prefix, a suffix or two parts are
    // refused, and 1.10.0 shows parts compare as numbers, not text.
    const Case cases[] = {
        { std::nullopt, 426 },
        { "", 426 },
        { "1.4.9", 426 },
        { "0.9.99", 426 },
        { "1.5", 426 },
        { "v1.7.1", 426 },
        { "1.7.1-rc1", 426 },
        { "1.5.0", 200 },
        { "1.10.0", 200 },
        { "2.0.0", 200 },
    };
    for (const auto& c : cases) {
        auto ws = workstation();
        // The version is set on the client, so every request it makes carries it.
        ws.setVersion(c.version);
        for (const auto& path : { "/api/sync/hello", "/api/inconnue" }) {
            auto reply = ws.post(path, "{}");
            // The version is checked before the path: a refused version gets 426 even on an
            // unknown path, an accepted one gets 404 there.
            int expected = c.status == 200 && std::string(path) == "/api/inconnue" ? 404 : c.status;
            EXPECT_EQ(reply.status, expected) << path << " « " << c.version.value_or("(aucune)") << " »";
            if (expected == 426) {
                EXPECT_EQ(reply.body, (Json { { "error", kVersionRefused }, { "minVersion", "1.5.0" } }));
            }
        }
    }
}

TEST_P(SyncApi, AMissingOrWrongKeyIsAnswered401AndSchoolsSeeOnlyTheirRows)
{
    // The same refusal body is expected whatever the wrong key and whatever the endpoint.
    const Json refused = { { "error", "Clé d'établissement refusée par le serveur." }, { "code", "invalid_key" } };
    // Near misses of the real key, one character added or removed, must be refused like an
    // unrelated key.
    for (const auto& key : { std::string("pas-la-bonne-cle-0000000000"), m_school.key + "0", m_school.key.substr(1) }) {
        auto reply = SyncClient(m_server->port(), key).post("/api/sync/hello", "{}");
        EXPECT_EQ(reply.status, 401) << "« " << key << " »";
        EXPECT_EQ(reply.body, refused);
    }
    SyncClient keyless(m_server->port(), "");
    // Every endpoint, not only hello, refuses a request without a key.
    for (const auto& reply : { keyless.post("/api/sync/push", R"({"deviceId":"x","changes":[]})"),
             keyless.get("/api/sync/pull?since=0&deviceId=x"), keyless.get("/api/sync/watch?since=0&deviceId=x") }) {
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, refused);
    }

    // The second school is added on the same store the first school writes to.
    auto other = addSchool(m_storeArgs, "École primaire Kaloum");
    push("poste-a", { change("classes", "c1", classRow("c1", "6e A", "12", 1), 1, 0) });
    SyncClient ws(m_server->port(), other.key);
    // The other school sees its own name and none of the first school's rows.
    EXPECT_EQ(ws.post("/api/sync/hello", "{}").body, (Json { { "name", "École primaire Kaloum" }, { "records", 0 } }));
    EXPECT_TRUE(ws.get("/api/sync/pull?since=0&deviceId=x&includeOwn=1").body["changes"].empty());
}

TEST_P(SyncApi, AnAddressSendingWrongKeysIsShutOutEvenWithTheRightKey)
{
    // Five wrong keys from the same client shut its address out.
    SyncClient wrong(m_server->port(), "cle-devinee-00000000000000");
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(wrong.post("/api/sync/hello", "{}").status, 401);
    // From now on each answer is delayed: the next fifteen go together.
    std::vector<std::future<int>> slowed;
    // Sent together, so their delays overlap instead of adding up.
    for (int i = 0; i < 15; ++i)
        slowed.push_back(std::async(std::launch::async, [port = m_server->port()] {
            return SyncClient(port, "cle-devinee-00000000000000").post("/api/sync/hello", "{}").status;
        }));
    for (auto& f : slowed)
        EXPECT_EQ(f.get(), 401);

    const Json blocked
        = { { "error", "Serveur : trop de tentatives, réessayez plus tard." }, { "code", "too_many_attempts" } };
    // After the shut-out even the right key is answered 429, on every endpoint.
    auto right = workstation();
    for (const auto& reply : { right.post("/api/sync/hello", "{}"), right.get("/api/sync/pull?since=0&deviceId=x"),
             wrong.post("/api/sync/hello", "{}") }) {
        EXPECT_EQ(reply.status, 429);
        EXPECT_EQ(reply.body, blocked);
    }
}

TEST_P(SyncApi, RefusesBodiesOver16MegabytesAndMalformedRequests)
{
    // The padding alone is 16 MB, so the body is slightly over the limit.
    std::string huge
        = "{\"deviceId\":\"poste-a\",\"changes\":[],\"pad\":\"" + std::string(16 * 1024 * 1024, 'x') + "\"}";
    auto reply = workstation().post("/api/sync/push", huge);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, (Json { { "error", "Envoi trop volumineux." } }));

    struct Case {
        const char* method;
        std::string path;
        std::string body;
        std::string error;
    };
    // Each case gives only the part after "Requête invalide : ", the prefix every 400 answer
    // shares.
    const Case cases[] = {
        { "POST", "/api/sync/push", "{\"deviceId\":", "le corps n'est pas un JSON valide." },
        { "POST", "/api/sync/push", "[]", "le corps doit être un objet JSON." },
        { "POST", "/api/sync/push", R"({"changes":[]})", "« deviceId » doit être un texte non vide." },
        { "POST", "/api/sync/push", R"({"deviceId":"a","changes":{}})", "« changes » doit être une liste." },
        { "POST", "/api/sync/push",
            R"({"deviceId":"a","changes":[{"key":"k","data":null,"version":1,"baseVersion":0}]})",
            "modification n° 1 : « table » doit être un texte non vide." },
        { "POST", "/api/sync/push",
            R"({"deviceId":"a","changes":[{"table":"classes","key":"k","version":1,"baseVersion":0}]})",
            "modification n° 1 : « data » doit être un objet ou null." },
        { "POST", "/api/sync/push",
            R"({"deviceId":"a","changes":[{"table":"classes","key":"k","data":null,"version":1,"baseVersion":"0"}]})",
            "modification n° 1 : « baseVersion » doit être un nombre entier." },
        { "POST", "/api/sync/push",
            R"({"deviceId":"a","changes":[{"table":"classes","key":"k","data":{},"version":1,"baseVersion":0,"fields":"name"}]})",
            "modification n° 1 : « fields » doit être une liste de noms." },
        { "POST", "/api/sync/hello", "[1]", "le corps doit être un objet JSON." },
        { "GET", "/api/sync/pull?since=-1&deviceId=a", "", "« since » doit être un nombre entier positif." },
        { "GET", "/api/sync/pull?since=abc&deviceId=a", "", "« since » doit être un nombre entier positif." },
        { "GET", "/api/sync/pull?since=0&deviceId=a&includeOwn=oui", "", "« includeOwn » doit valoir 0 ou 1." },
        { "GET", "/api/sync/pull?since=0&deviceId=a&maxBytes=1e6", "",
            "« maxBytes » doit être un nombre entier positif." },
        { "GET", "/api/sync/watch?since=x&deviceId=a", "", "« since » doit être un nombre entier positif." },
    };
    for (const auto& c : cases) {
        auto ws = workstation();
        // GET cases ignore the body; POST cases send it as is.
        auto r = std::string(c.method) == "GET" ? ws.get(c.path) : ws.post(c.path, c.body);
        EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
        EXPECT_EQ(r.body, (Json { { "error", "Requête invalide : " + c.error } })) << c.path << " " << c.body;
    }

    auto unknown = workstation().get("/api/sync/everything");
    EXPECT_EQ(unknown.status, 404);
    // The 404 names the method and path that were asked.
    EXPECT_EQ(unknown.body, (Json { { "error", "Adresse inconnue sur ce serveur : GET /api/sync/everything" } }));
}

TEST_P(SyncApi, AFieldNestingAHundredThousandListsIsRefusedAndTheServerKeepsServing)
{
    // About 200 KB: a class whose room is a list inside a list, a hundred thousand times over.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string body = R"({"deviceId":"poste-a","changes":[{"table":"classes","key":"c1","data":{"id":"c1","room":)"
        + deep + R"(},"version":1,"baseVersion":0,"updatedAt":"2026-12-15T10:00:00.000Z"}]})";
    auto reply = workstation().post("/api/sync/push", body);
    EXPECT_EQ(reply.status, 400);
    // The limit is 64 levels of lists or objects, and the answer states that nothing was written.
    EXPECT_EQ(reply.body,
        (Json { { "error",
            "Requête invalide : le corps imbrique plus de 64 niveaux de listes ou d'objets ; aucune modification n'a "
            "été enregistrée." } }));

    // The server must survive the deep body and still answer.
    auto hello = workstation().postJson("/api/sync/hello", Json::object());
    EXPECT_EQ(hello.status, 200) << "the server still answers after the refused push";
    EXPECT_TRUE(serverRows().empty()) << "nothing of the refused push was written";
    // The same key is accepted afterwards, since the refused push stored nothing.
    auto answer = push("poste-a", { change("classes", "c1", classRow("c1", "6e A", "12", 1), 1, 0) });
    EXPECT_EQ(verdictOf(answer, "classes", "c1").first, "accepted");
}

TEST_P(SyncApi, RestartKeepsRowsAndCursorsMoveOn)
{
    push("poste-a", { change("classes", "c1", classRow("c1", "6e A", "12", 1), 1, 0) });
    std::int64_t cursor = cursorNow();
    auto rows = serverRows();
    // SIGINT must end the server with exit code 0.
    EXPECT_EQ(m_server->stop(SIGINT), 0) << "SIGINT stops the server cleanly";
    // A new process on the same store arguments.
    start();
    EXPECT_EQ(serverRows(), rows);
    push("poste-a", { change("classes", "c2", classRow("c2", "6e B", "12", 1), 1, 0) });
    // A cursor taken before the restart still works afterwards and yields only the newer row.
    Json page = pull("poste-b", cursor, false);
    ASSERT_EQ(page["changes"].size(), 1u);
    EXPECT_EQ(page["changes"][0]["key"], "c2");
}

TEST_P(SyncApi, StopsCleanlyWhileAWatchWaits)
{
    std::int64_t cursor = cursorNow();
    auto watch = std::async(std::launch::async,
        [&] { return workstation().get("/api/sync/watch?since=" + std::to_string(cursor) + "&deviceId=poste-b"); });
    // Lets the watch reach the server before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_server->stop(SIGTERM), 0);
    // A watch cut short by stopping answers "changed": false rather than failing.
    EXPECT_EQ(watch.get().body, (Json { { "changed", false } }));
}

// Pushes arriving together through two instances on the same store, and a workstation pulling meanwhile:
// cursors follow commit order, so paging by cursor while others write never skips a row.
TEST_P(SyncApi, ConcurrentPushesThroughTwoInstancesAreAllPulledOnce)
{
    // A second server process on the same store as the fixture's.
    ServerProcess second(m_storeArgs, serverOptions());
    constexpr int kWriters = 4;
    constexpr int kPushes = 40;
    // Each writer lowers this when its pushes are done, so the reader knows when writing has
    // ended.
    std::atomic<int> writing { kWriters };
    std::vector<std::future<void>> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Odd writers go through the second instance, even ones through the first.
        int port = w % 2 ? second.port() : m_server->port();
        writers.push_back(std::async(std::launch::async, [&, w, port] {
            SyncClient ws(port, m_school.key);
            for (int i = 0; i < kPushes; ++i) {
                std::string key = "w" + std::to_string(w) + "-" + std::to_string(i);
                // Each writer is its own device, and the reader, "lecteur", is none of them.
                Json body { { "deviceId", "poste-" + std::to_string(w) },
                    { "changes",
                        Json::array({ change("attendance", key, { { "id", key }, { "status", "absent" } }, 1, 0) }) } };
                EXPECT_EQ(ws.postJson("/api/sync/push", body).status, 200);
            }
            --writing;
        }));
    }
    std::multiset<std::string> seen;
    std::int64_t cursor = 0;
    SyncClient reader(second.port(), m_school.key);
    // The loop stops only on a page with no "more" pulled after writing had already ended, so rows
    // committed last are still read.
    for (bool last = false;;) {
        // Read before the pull, so a true value means every push had been answered before this
        // page was asked.
        bool done = writing == 0;
        Json page = reader
                        .get("/api/sync/pull?since=" + std::to_string(cursor)
                            + "&deviceId=lecteur&includeOwn=0&maxBytes=65536")
                        .body;
        for (const auto& c : page["changes"])
            seen.insert(c["key"].get<std::string>());
        cursor = page["cursor"];
        if (last && !page["more"])
            break;
        // Set after the break test, so it takes effect on the next page.
        last = done;
    }
    for (auto& w : writers)
        w.get();
    // Every one of the 4 × 40 = 160 rows must be seen.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kPushes));
    // A row delivered twice would make the multiset larger than its set.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << "no row twice";
    EXPECT_EQ(workstation().post("/api/sync/hello", "{}").body["records"], kWriters * kPushes);
    EXPECT_EQ(second.stop(SIGTERM), 0);
}

// The lambda names the instances, so test names end in Sqlite or Postgres.
INSTANTIATE_TEST_SUITE_P(Backends, SyncApi, ::testing::Values(Backend::Sqlite, Backend::Postgres),
    [](const auto& test) { return test.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

// Two instances on one PostgreSQL database: a push through one is pulled from the other and wakes the other's
// watchers, told by the database.
TEST(SyncApiTwoInstances, APushThroughOneWakesAndFeedsTheOther)
{
    // Needs a shared PostgreSQL database; it is skipped without one.
    const char* url = std::getenv("MORANDA_TEST_PG");
    if (!url)
        GTEST_SKIP() << "MORANDA_TEST_PG n'est pas défini : ce test ne tourne que par scripts/test (make test), qui "
                        "démarre une base PostgreSQL jetable.";
    std::vector<std::string> storeArgs { "--database", url };
    auto school = addSchool(storeArgs, "Collège Matam");
    // The watchers wait long enough that only a wake-up can end their wait within the test.
    ServerProcess first(storeArgs, { "--watch-seconds", "60" });
    ServerProcess second(storeArgs, { "--watch-seconds", "60" });

    SyncClient onSecond(second.port(), school.key);
    // The new school holds no rows, so a single page gives the current cursor.
    std::int64_t cursor = onSecond.get("/api/sync/pull?since=0&deviceId=poste-b&includeOwn=1").body["cursor"];
    auto watch = std::async(std::launch::async, [&] {
        return SyncClient(second.port(), school.key)
            .get("/api/sync/watch?since=" + std::to_string(cursor) + "&deviceId=poste-b");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto pushed
        = SyncClient(first.port(), school.key)
              .postJson("/api/sync/push",
                  Json { { "deviceId", "poste-a" },
                      { "changes", Json::array({ change("classes", "c1", classRow("c1", "6e A", "12", 1), 1, 0) }) } });
    ASSERT_EQ(pushed.status, 200);
    // Not ready in 30 seconds means only the 60-second wait could end the watch, so the wake-up
    // did not cross instances.
    ASSERT_EQ(watch.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the other instance's watcher was not woken";
    EXPECT_EQ(watch.get().body, (Json { { "changed", true } }));

    Json page = onSecond.get("/api/sync/pull?since=" + std::to_string(cursor) + "&deviceId=poste-b&includeOwn=0").body;
    ASSERT_EQ(page["changes"].size(), 1u);
    // The row comes back from the other instance exactly as sent.
    EXPECT_EQ(page["changes"][0]["data"], classRow("c1", "6e A", "12", 1));
}

// The administrator reads, in French, what is wrong with the server's database and what to do, whatever the
// command; SQLite's own English text never reaches them.
TEST(SyncApiDamagedDatabase, EveryCommandExplainsInFrenchWhatToDo)
{
    struct Case {
        const char* fault;
        std::function<void(const std::filesystem::path& dataDir)> damage;
        std::string message;
    };
    // The SQLite file the messages must name, inside a given data folder.
    auto file = [](const std::filesystem::path& dataDir) { return (dataDir / "moranda-server.sqlite").string(); };
    // Opened for reading and writing, so the file keeps its length and only the given bytes
    // change.
    auto overwrite = [](const std::filesystem::path& path, std::streamoff offset, const std::string& bytes) {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(offset);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    support::TempFolder folder;
    const Case cases[] = {
        { "not a database at all",
            [](const std::filesystem::path& dir) {
                std::filesystem::create_directories(dir);
                // 8 KB of text where the database file should be.
                std::ofstream(dir / "moranda-server.sqlite") << std::string(8192, 'x');
            },
            "La base de données du serveur est endommagée ou illisible (" + file(folder.path() / "a")
                + ") : arrêtez le serveur et restaurez une sauvegarde de ce fichier, ou déplacez-le ailleurs pour "
                  "repartir d'une base vide et recréez les établissements (moranda-server school add)." },
        { "a real database whose pages were overwritten",
            [&](const std::filesystem::path& dir) {
                // A real database made by adding a school, then everything after SQLite's 100-byte
                // file header is overwritten.
                addSchool({ "--data-dir", dir.string() }, "Lycée Donka");
                auto size = std::filesystem::file_size(dir / "moranda-server.sqlite");
                overwrite(
                    dir / "moranda-server.sqlite", 100, std::string(static_cast<std::size_t>(size) - 100, '\xff'));
            },
            "La base de données du serveur est endommagée ou illisible (" + file(folder.path() / "b")
                + ") : arrêtez le serveur et restaurez une sauvegarde de ce fichier, ou déplacez-le ailleurs pour "
                  "repartir d'une base vide et recréez les établissements (moranda-server school add)." },
        { "a data folder that is a file",
            [](const std::filesystem::path& dir) { std::ofstream(dir) << "pas un dossier"; },
            "Impossible de créer le dossier de données du serveur (" + (folder.path() / "c").string()
                + ") : vérifiez le chemin et que le compte qui lance moranda-server peut y écrire." },
    };
    // Folders are named a, b, c in case order, matching the paths written into the expected
    // messages.
    char name = 'a';
    for (const auto& c : cases) {
        auto dir = folder.path() / std::string(1, name++);
        c.damage(dir);
        // Serving and both school commands must report the same fault the same way.
        const std::vector<std::string> commands[] = {
            { "serve", "--listen", "127.0.0.1:0", "--data-dir", dir.string() },
            { "school", "list", "--data-dir", dir.string() },
            { "school", "add", "--name", "Collège Matam", "--data-dir", dir.string() },
        };
        for (const auto& command : commands) {
            auto result = runCommand(command);
            // Exit code 2, nothing on standard output, and the French message alone on standard
            // error after the program's name.
            EXPECT_EQ(result.exitCode, 2) << c.fault << " / " << command[0];
            EXPECT_EQ(result.output, "") << c.fault << " / " << command[0];
            EXPECT_EQ(result.errors, "moranda-server : " + c.message + "\n") << c.fault << " / " << command[0];
        }
    }
}
