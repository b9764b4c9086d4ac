// Three workstations and one real school server: random edits on all three, the same records included,
// deletions and offline periods; at the end every workstation holds the same rows as a newcomer that joins
// afterwards, every conflict has been recorded and chosen, and no row made by one workstation alone is lost.

#include "core/clock.h"
#include "core/device.h"
#include "core/random.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/write_path.h"
#include "sync/sync_engine.h"
#include "tests/server/server_process.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace moranda;
using moranda::support::TempFolder;
using moranda::test::addSchool;
using moranda::test::ServerProcess;

namespace {

// One workstation with its own folder, database, sync engine and device binding. Members are built
// in the order written, so the folder exists before the store opens its file inside it, and the
// store exists before the engine and followDevice receive it; they are destroyed in reverse, the
// store before its folder.
struct Station {
    TempFolder folder;
    SystemClock realClock;
    AppClock clock { realClock };
    SecureRandom random;
    Store store { (folder.path() / "moranda-default.sqlite").string(), clock, random };
    SyncEngine engine { store };
    // The function followDevice returns is kept and called in the destructor, while the store is
    // still alive.
    std::function<void()> unfollow = followDevice(store);

    Station(int port, const std::string& key)
    {
        bind(port, key);
    }
    ~Station() { unfollow(); }

    // Writes the address and key into the device settings; called again when a restarted server
    // listens on another port.
    void bind(int port, const std::string& key)
    {
        updateDevice(store, { { "serverUrl", "http://127.0.0.1:" + std::to_string(port) }, { "syncKey", key } });
    }
    Context context() { return { store, Actor { "u-dir", "M. Diallo", "directeur" } }; }

    // Every synchronised row, as text, keyed by table and key.
    std::map<std::string, std::string> rows()
    {
        std::map<std::string, std::string> all;
        ReadTx read(store);
        // Keys read "table key", for example "classes poste0-3-1", the form the ownership check at
        // the end of the test looks up.
        for (const auto& table : synchronisedTables())
            for (const auto& row : read.all(table))
                all[table + " " + Tx::keyOf(table, row)] = row.dump();
        return all;
    }
    std::int64_t count(const char* table) { return ReadTx(store).count(table); }
};

// The server's storage: a SQLite file in the folder, or the throwaway PostgreSQL database of scripts/test.
std::vector<std::string> serverStore(const TempFolder& folder, bool postgres)
{
    // With SQLite the server keeps its files in the test's folder. The PostgreSQL address comes
    // from MORANDA_TEST_PG, and its empty fallback is only reached by cases skipPostgres has
    // already stopped.
    if (!postgres)
        return { "--data-dir", folder.path().string() };
    const char* url = std::getenv("MORANDA_TEST_PG");
    return { "--database", url ? url : "" };
}

bool skipPostgres(bool postgres) { return postgres && !std::getenv("MORANDA_TEST_PG"); }

// Runs every workstation until nothing is waiting anywhere, choosing every conflict on the way.
void settle(std::vector<Station*> stations, std::mt19937& draw)
{
    // At most twelve rounds, then FAIL(). The outbox is counted before runNow, so anything a
    // workstation sends in a round, or anything choosing a conflict puts in its outbox, keeps the
    // next round from counting as quiet.
    for (int round = 0; round < 12; ++round) {
        // A round in which nobody had anything to send has brought everyone the server's last state.
        bool quiet = true;
        for (auto* station : stations) {
            quiet = quiet && station->count("outbox") == 0;
            auto status = station->engine.runNow();
            // A fatal failure here leaves settle only; the test then goes on to its own checks.
            ASSERT_EQ(status.state, SyncState::Online) << status.error.value_or("");
            std::vector<Json> conflicts = ReadTx(station->store).all("conflicts");
            for (const auto& conflict : conflicts) {
                auto ctx = station->context();
                // Each conflict is kept local or remote at random from the seeded draw, so both
                // choices are exercised.
                resolveConflict(ctx, conflict["id"], draw() % 2 ? "local" : "remote");
            }
            quiet = quiet && conflicts.empty();
        }
        if (quiet)
            return;
    }
    FAIL() << "les postes ne se sont pas stabilisés";
}

// A seed and the server's storage (true: PostgreSQL).
// The rows where two workstations differ, each with both versions ("—" when absent).
std::vector<std::string> differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    std::vector<std::string> out;
    // The union of both maps' keys, in sorted order, so a row present on only one side is reported
    // too.
    std::set<std::string> keys;
    for (const auto& [key, row] : a)
        keys.insert(key);
    for (const auto& [key, row] : b)
        keys.insert(key);
    for (const auto& key : keys) {
        // A missing row reads as "—": a key only in a gives "ici : <row>" and "là : —".
        auto left = a.contains(key) ? a.at(key) : "—";
        auto right = b.contains(key) ? b.at(key) : "—";
        if (left != right)
            out.push_back(key + "\n  ici : " + left + "\n  là : " + right);
    }
    return out;
}

class Convergence : public ::testing::TestWithParam<std::tuple<std::uint32_t, bool>> { };

}

TEST_P(Convergence, RandomEditsOnThreeWorkstationsConverge)
{
    auto [seed, postgres] = GetParam();
    if (skipPostgres(postgres))
        GTEST_SKIP() << "MORANDA_TEST_PG n'est pas défini : scripts/test (make test) démarre une base PostgreSQL jetable.";
    TempFolder serverData;
    // The school is added to the server's storage before the server process starts on it;
    // school.key binds the workstations.
    auto store = serverStore(serverData, postgres);
    auto school = addSchool(store, "Groupe scolaire de l'Étoile");
    ServerProcess server(store);

    std::vector<std::unique_ptr<Station>> owned;
    for (int i = 0; i < 3; ++i)
        owned.push_back(std::make_unique<Station>(server.port(), school.key));
    std::vector<Station*> stations;
    for (auto& station : owned)
        stations.push_back(station.get());

    // Every random choice below comes from this seeded engine, the conflict choices made in settle
    // included.
    std::mt19937 draw(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(draw() % n); };
    // Records all three may touch, and those each workstation makes and nobody else touches.
    std::vector<std::string> shared;
    for (int i = 0; i < 8; ++i)
        shared.push_back("partage-" + std::to_string(i));
    std::map<std::string, std::string> ownRows;
    std::set<std::string> deleted;
    int conflictsSeen = 0;

    {
        // Station 0 creates the eight shared subjects and settle spreads them, so every
        // workstation starts from the same records.
        auto ctx = stations[0]->context();
        for (const auto& id : shared)
            saveRecord(ctx, "subjects", Json { { "id", id }, { "name", "Matière " + id }, { "order", 1 } });
    }
    settle(stations, draw);

    for (int round = 0; round < 25; ++round) {
        for (std::size_t s = 0; s < stations.size(); ++s) {
            auto* station = stations[s];
            auto ctx = station->context();
            // One to four edits per workstation and round, since pick(4) gives 0 to 3.
            for (int edit = 0, edits = 1 + static_cast<int>(pick(4)); edit < edits; ++edit) {
                const auto& id = shared[pick(shared.size())];
                bool exists = ReadTx(station->store).get("subjects", id).has_value();
                // pick(5): 0 or 1 renames (two chances in five), 2 reorders, 3 deletes or
                // recreates, 4 adds a class that only this workstation touches.
                switch (pick(5)) {
                case 0:
                case 1:
                    if (exists)
                        updateRecord(ctx, "subjects", id, Json { { "name", "Nom " + std::to_string(draw() % 1000) } });
                    break;
                case 2:
                    if (exists)
                        updateRecord(ctx, "subjects", id, Json { { "order", static_cast<int>(draw() % 20) } });
                    break;
                case 3:
                    // Under case 3 an existing subject is deleted one time in three; a missing
                    // one, deleted here or elsewhere earlier, is recreated under the same id.
                    if (exists && pick(3) == 0) {
                        deleteRecord(ctx, "subjects", id);
                        deleted.insert(id);
                    } else if (!exists) {
                        saveRecord(ctx, "subjects", Json { { "id", id }, { "name", "Recréée" }, { "order", 1 } });
                    }
                    break;
                default: {
                    // Ids such as "poste2-7-0" (workstation 2, round 7, edit 0) cannot collide
                    // across workstations, rounds or edits.
                    std::string own = "poste" + std::to_string(s) + "-" + std::to_string(round) + "-" + std::to_string(edit);
                    saveRecord(ctx, "classes", Json { { "id", own }, { "name", own }, { "order", round } });
                    ownRows[own] = own;
                }
                }
            }
            // Some workstations stay offline for the round: their changes wait in the outbox.
            if (pick(4) != 0) {
                // pick(4) != 0 holds three times in four. Only these runs add to conflictsSeen;
                // conflicts met during settle are not counted.
                auto status = station->engine.runNow();
                ASSERT_EQ(status.state, SyncState::Online) << status.error.value_or("");
                conflictsSeen += static_cast<int>(status.conflicts);
            }
        }
    }
    settle(stations, draw);

    // A fresh workstation that made no edits; after one run its rows are the reference every other
    // workstation must match.
    Station newcomer(server.port(), school.key);
    updateDevice(newcomer.store, { { "initialUploadDone", true } });
    ASSERT_EQ(newcomer.engine.runNow().state, SyncState::Online);
    auto expected = newcomer.rows();
    for (auto* station : stations) {
        // An empty list means identical rows; otherwise each differing key is printed with both
        // versions.
        EXPECT_EQ(differences(station->rows(), expected), std::vector<std::string> {});
        EXPECT_EQ(station->count("outbox"), 0);
        EXPECT_EQ(station->count("conflicts"), 0);
    }
    for (const auto& [id, name] : ownRows)
        EXPECT_TRUE(expected.contains("classes " + id)) << id << " made on one workstation only was lost";
    EXPECT_GT(conflictsSeen, 0) << "the same records were edited on several workstations";
}

// Three seeds times both storages gives six cases; the three PostgreSQL ones are skipped without
// MORANDA_TEST_PG.
INSTANTIATE_TEST_SUITE_P(SeedsAndStorage, Convergence, ::testing::Combine(::testing::Values(1u, 2u, 3u), ::testing::Bool()));

TEST(ConvergenceFailures, AServerKilledDuringAPushLosesNothing)
{
    TempFolder serverData;
    std::vector<std::string> store { "--data-dir", serverData.path().string() };
    auto school = addSchool(store, "École du Fleuve");
    auto server = std::make_unique<ServerProcess>(store);
    Station first(server->port(), school.key);
    auto ctx = first.context();
    // 3000 subjects with 400-character names make a large push, so the kill 150 ms after the
    // thread starts can fall while it is under way.
    for (int i = 0; i < 3000; ++i)
        saveRecord(ctx, "subjects", Json { { "id", "m" + std::to_string(i) }, { "name", std::string(400, 'x') } });

    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        server->stop(SIGKILL);
    });
    auto status = first.engine.runNow();
    killer.join();
    // A push cut by the server's death must not leave the engine in the Error state.
    EXPECT_NE(status.state, SyncState::Error) << status.error.value_or("");

    // A new server on the same data directory; it may listen on another port, hence the new bind.
    server = std::make_unique<ServerProcess>(store);
    first.bind(server->port(), school.key);
    ASSERT_EQ(first.engine.runNow().state, SyncState::Online);
    EXPECT_EQ(first.count("outbox"), 0);

    Station second(server->port(), school.key);
    updateDevice(second.store, { { "initialUploadDone", true } });
    ASSERT_EQ(second.engine.runNow().state, SyncState::Online);
    // A second workstation pulling everything must see exactly the first one's rows, so nothing
    // sent around the kill was lost.
    EXPECT_EQ(differences(second.rows(), first.rows()), std::vector<std::string> {});
}
