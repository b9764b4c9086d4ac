/*
 * Plays a seeded history of edits, creations, deletions, synchronisations, disconnections,
 * crashes, server restarts and clock skews across several workstations, each with its own store
 * and sync engine, against an in-process server reached through a Link that can inject a fault
 * into any request. Every clock reads one shared time, m_now, which play advances step by step.
 * deliver and observePush record what the server committed, what each workstation was told and
 * which local values are still waiting. Once the history ends, settle brings everyone online and
 * in step, and only if that succeeds does check compare every workstation, and every acknowledged
 * field, with the server's rows. simulate draws the history, runs it, and shrinks it to fewer
 * steps when it fails.
 */
#include "tests/sim/simulator.h"

#include "core/binary_fields.h"
#include "core/clock.h"
#include "core/device.h"
#include "core/outside_json.h"
#include "core/random.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/write_path.h"
#include "server/change_signal.h"
#include "server/schools.h"
#include "server/store.h"
#include "server/sync_service.h"
#include "sync/server_client.h"
#include "sync/sync_engine.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include <unistd.h>

namespace moranda::sim {

namespace {

    namespace fs = std::filesystem;

    // 2026-03-09T08:00:00Z, a school morning.
    constexpr std::int64_t kStartMs = 1773043200000;
    // Shared subjects are ids "matiere-0" to "matiere-7"; step.record is drawn modulo this count,
    // so every workstation keeps touching the same few rows and writes overlap.
    constexpr int kSharedRecords = 8;

    // Holds a reference to the simulation's time rather than a copy, so one increment of m_now
    // moves every clock at once; the referenced value must outlive the clock.
    class SimClock final : public Clock {
    public:
        explicit SimClock(const std::int64_t& now)
            : m_now(now)
        {
        }
        // The workstation's view of time: the shared time shifted by its own skew.
        std::int64_t realNowMs() const override { return m_now + skew; }
        // Milliseconds added to the shared time, set by Skew steps to a value from -3,600,000 to
        // 3,599,999.
        std::int64_t skew = 0;

    private:
        const std::int64_t& m_now;
    };

    // Deterministic bytes for the stores and the server: each byte keeps only the low eight bits
    // of one 64-bit draw, so a given seed always yields the same byte sequence.
    class SimRandom final : public Random {
    public:
        explicit SimRandom(std::uint64_t seed)
            : m_engine(seed)
        {
        }
        void fill(std::uint8_t* out, std::size_t size) override
        {
            for (std::size_t i = 0; i < size; ++i)
                out[i] = static_cast<std::uint8_t>(m_engine());
        }

    private:
        std::mt19937_64 m_engine;
    };

    // What happens to one request on its way.
    enum class Fault { None, LostBefore, LostAfter, Twice, RestartAfterCommit, CutShort, Killed, EditInFlight };

    // Declared early because each Station constructor copies this file.
    fs::path blankStore();

    // The workstation stops dead: nothing after this point of the run happens.
    struct Killed { };

    // One entry of the drawn history; whether it actually does anything is decided when it is
    // played against the workstation's local state.
    struct Step {
        // The order of these kinds is relied on by the weights in drawHistory and by the names in
        // describe.
        enum Kind { Edit, Create, CreateOwn, Remove, Sync, Offline, Online, Kill, Restart, Skew } kind = Sync;
        int station = 0;
        // Index into the shared subjects, turned into an id by sharedId.
        int record = 0;
        // Seeds everything the step draws for itself: the time advance before it, the values it
        // writes and, for a Sync, that run's fault stream.
        std::uint64_t salt = 0;
    };

    std::string describe(const Step& step)
    {
        // Indexed directly by Step::Kind, so this list must stay in step with the enum.
        static const char* names[] = { "modification", "création", "création propre", "suppression",
            "synchronisation", "hors ligne", "en ligne", "arrêt brutal", "redémarrage serveur", "horloge" };
        return std::string(names[step.kind]) + " poste " + std::to_string(step.station) + " fiche "
            + std::to_string(step.record);
    }

    // Depends only on its three arguments, so a seed always gives the same history, and shrinking
    // can drop indices while every remaining step keeps its content.
    std::vector<Step> drawHistory(std::uint64_t seed, int workstations, int steps)
    {
        // The engine is seeded from the seed alone, with no clock or process input.
        std::mt19937_64 draw(seed * 0x9E3779B97F4A7C15ULL + 7);
        // Weights of each kind of step, in the order of Step::Kind.
        std::discrete_distribution<int> kind { 30, 6, 5, 5, 30, 3, 3, 3, 2, 2 };
        std::vector<Step> history;
        for (int i = 0; i < steps; ++i) {
            Step step;
            step.kind = static_cast<Step::Kind>(kind(draw));
            // Four draws per step, always in this order (kind, station, record, salt); changing
            // the order or the count reshuffles every history, including the seeds and step
            // indices kept as regressions in the tests.
            step.station = static_cast<int>(draw() % static_cast<std::uint64_t>(workstations));
            step.record = static_cast<int>(draw() % kSharedRecords);
            step.salt = draw();
            history.push_back(step);
        }
        return history;
    }

    // For record 3 this gives "matiere-3"; deliver parses the number back from whatever follows
    // the first '-'.
    std::string sharedId(int record) { return "matiere-" + std::to_string(record); }

    // Keeps only content fields, so rows compare equal whatever version, author, device or time
    // the server or store stamped on them; a non-object such as a deletion's null becomes an empty
    // object.
    Json withoutMeta(const Json& row)
    {
        static const std::set<std::string> meta { "updatedAt", "updatedBy", "deviceId", "version" };
        Json out = Json::object();
        if (row.is_object())
            for (const auto& [name, value] : row.items())
                if (!meta.contains(name))
                    out[name] = value;
        return out;
    }

    // A write the server committed and whose answer reached its workstation.
    struct Ack {
        // Index of the workstation that received the acknowledgement.
        int station;
        // The version the server assigned, used by check to replay acknowledgements in order.
        std::int64_t version;
        // The row as sent; null for a deletion.
        Json data;
        // The fields the change carried; null: the whole row.
        Json fields;
    };

    class Simulation;

    // The transport of one workstation: each request goes to Simulation::deliver tagged with the
    // station's index, so faults and bookkeeping are kept per workstation.
    class Link final : public SyncTransport {
    public:
        Link(Simulation& sim, int station)
            : m_sim(sim)
            , m_station(station)
        {
        }
        Json send(const SyncRequest& request) override;

    private:
        Simulation& m_sim;
        int m_station;
    };

    // One workstation. Members are initialised in declaration order, which matters here: app reads
    // clock, engine uses store and link, and open and close build and tear them down in that
    // order.
    struct Station {
        int index;
        fs::path file;
        SimClock clock;
        AppClock app { clock };
        SimRandom random;
        Link link;
        std::unique_ptr<Store> store;
        std::function<void()> unfollow;
        std::unique_ptr<SyncEngine> engine;
        bool offline = false;
        // Faults of the current run, drawn request by request; none outside a synchronisation step.
        std::optional<std::mt19937_64> faults;
        // The last local value of each field of each record not yet known to have reached the server, or
        // settled by a verdict; the field "" stands for a deletion.
        std::map<std::pair<std::string, std::string>, std::map<std::string, Json>> pending;

        // copy_file refuses an existing target, which run avoids by giving every run a fresh
        // folder; each workstation gets its own random seed.
        Station(Simulation& sim, int i, const fs::path& folder, const std::int64_t& now, std::uint64_t seed)
            : index(i)
            , file(folder / ("poste-" + std::to_string(i) + ".sqlite"))
            , clock(now)
            , random(seed)
            , link(sim, i)
        {
            fs::copy_file(blankStore(), file);
        }

        void open()
        {
            // The store opens the copied blank file, so its schema already exists.
            store = std::make_unique<Store>(file.string(), app, random);
            unfollow = followDevice(*store);
            SyncTimings timings;
            // A zero pause so that pull retries add no real waiting time to a simulated run.
            timings.pullRetryPause = std::chrono::milliseconds(0);
            engine = std::make_unique<SyncEngine>(*store, timings, link);
        }

        void close()
        {
            // Torn down in the reverse order of open: the engine and the device follower both use
            // the store, so the store goes last.
            engine.reset();
            // std::exchange empties unfollow before calling it, so a second close does not call it
            // again.
            if (unfollow)
                std::exchange(unfollow, nullptr)();
            store.reset();
        }

        // Each workstation writes as its own director, "u-dir-0", "u-dir-1" and so on.
        Context context() { return { *store, Actor { "u-dir-" + std::to_string(index), "Directeur", "directeur" } }; }
    };

    // A server over one store that answers the three sync paths; restart reopens the same folder
    // or database, so committed rows survive it while the service is rebuilt.
    class Server {
    public:
        Server(fs::path folder, std::string database, const Clock& clock, Random& random)
            : m_folder(std::move(folder))
            , m_database(std::move(database))
            , m_clock(clock)
        {
            // The school is created once; its key is what every workstation stores as syncKey.
            start();
            auto created = server::createSchool(*m_store, "École de la simulation", random);
            m_school = created.school;
            schoolKey = created.key;
        }

        void start()
        {
            m_store = server::openStore(m_folder, m_database);
            // The service keeps references to the store, the signal and the clock, which is why
            // restart drops the service before the store.
            m_service = std::make_unique<server::SyncService>(*m_store, m_signal, m_clock);
        }

        void restart()
        {
            m_service.reset();
            m_store.reset();
            start();
        }

        server::ServerStore& store() { return *m_store; }
        const server::School& school() const { return m_school; }

        // The answer's text, or the refusal a real server would send, as the client reports it.
        std::string handle(const SyncRequest& request)
        {
            // The key is checked before the path, so a wrong key gets 401 even on an unknown
            // address.
            auto school = server::schoolForKey(*m_store, request.schoolKey);
            if (!school)
                throw ServerError(ServerErrorKind::Refused, "Clé d'établissement refusée par le serveur.", 401, "invalid_key");
            std::string path = request.path.substr(0, request.path.find('?'));
            std::map<std::string, std::string> params;
            // For "since=5&deviceId=d" params holds since "5" and deviceId "d"; a pair with no '='
            // maps its name to "".
            if (auto question = request.path.find('?'); question != std::string::npos) {
                std::istringstream query(request.path.substr(question + 1));
                for (std::string pair; std::getline(query, pair, '&');) {
                    auto equal = pair.find('=');
                    params[pair.substr(0, equal)] = equal == std::string::npos ? "" : pair.substr(equal + 1);
                }
            }
            try {
                // The body is turned into text and parsed again by parseOutsideJson, as a real
                // server would receive it over the wire.
                std::string body = request.options.body ? request.options.body->dump() : std::string();
                if (path == "/api/sync/hello")
                    return m_service->hello(*school).dump();
                if (path == "/api/sync/push")
                    return m_service->push(*school, parseOutsideJson(body)).dump();
                if (path == "/api/sync/pull") {
                    server::PullRequest pull;
                    pull.since = std::stoll(params["since"]);
                    pull.deviceId = params["deviceId"];
                    // Only the exact value "1" counts as true.
                    pull.includeOwn = params["includeOwn"] == "1";
                    pull.maxBytes = std::stoull(params["maxBytes"]);
                    // The pull answer is already text and is returned unchanged.
                    return m_service->pull(*school, pull);
                }
            } catch (const server::BadRequest& error) {
                // Only BadRequest is turned into a 400 refusal; any other exception leaves handle
                // as it is.
                throw ServerError(ServerErrorKind::Refused, std::string("Requête invalide : ") + error.what(), 400);
            }
            throw ServerError(ServerErrorKind::Refused, "Adresse inconnue sur ce serveur : " + path, 404);
        }

        // A deletion mark has a row but no data, so it reads as absent here.
        std::optional<Json> data(const std::string& table, const std::string& key)
        {
            std::optional<Json> found;
            m_store->read(m_school.id, [&](server::SchoolRows& rows) {
                if (auto row = rows.find(table, key); row && row->data)
                    found = Json::parse(*row->data);
            });
            return found;
        }

        std::int64_t version(const std::string& table, const std::string& key)
        {
            // 0 for a row the server never saw; a deletion mark still gives the version of the
            // deletion.
            std::int64_t found = 0;
            m_store->read(m_school.id, [&](server::SchoolRows& rows) {
                if (auto row = rows.find(table, key))
                    found = row->version;
            });
            return found;
        }

        // Every row the server keeps, deletion marks included, by table and key.
        std::map<std::pair<std::string, std::string>, server::StoredRow> rows()
        {
            std::map<std::pair<std::string, std::string>, server::StoredRow> all;
            m_store->read(m_school.id, [&](server::SchoolRows& rows) {
                // Reads every row from version 0 onward, within the bound passed as the second
                // argument.
                for (auto& row : rows.after(0, 1'000'000))
                    all[{ row.table, row.key }] = row;
            });
            return all;
        }

        // Set by the constructor and written into each workstation's device settings.
        std::string schoolKey;

    private:
        fs::path m_folder;
        std::string m_database;
        const Clock& m_clock;
        // Declared before the store and the service, so it outlives the service that holds it.
        server::ChangeSignal m_signal;
        std::unique_ptr<server::ServerStore> m_store;
        std::unique_ptr<server::SyncService> m_service;
        server::School m_school;
    };

    // PostgreSQL keeps the schools of earlier runs: there each run draws a school of its own.
    std::uint64_t serverSeed(const Options& options)
    {
        // A SQLite run starts from a fresh folder, so the plain seed reproduces the server; for
        // PostgreSQL the process id, a per-process run counter and a hardware draw are mixed in,
        // so server-side draws there differ from run to run.
        static std::atomic<std::uint64_t> runs { 0 };
        if (options.database.empty())
            return options.seed;
        return options.seed ^ (static_cast<std::uint64_t>(getpid()) << 32) ^ (++runs << 48) ^ static_cast<std::uint64_t>(std::random_device {}());
    }

    // Owns the shared time, the server and the workstations. Member order carries the
    // construction: m_now exists before the clocks that read it, the server clock and random exist
    // before the server, and the server key exists before the workstations are set up.
    class Simulation {
    public:
        Simulation(const Options& options, const fs::path& folder)
            : m_options(options)
            , m_serverClock(m_now)
            , m_serverRandom(serverSeed(options))
            , m_server(folder, options.database, m_serverClock, m_serverRandom)
            , m_resolutions(options.seed ^ 0x5EEDULL)
        {
            for (int i = 0; i < options.workstations; ++i) {
                // Workstation seeds follow from the run seed: seed 7 gives 917, 918, 919 and so
                // on.
                m_stations.push_back(std::make_unique<Station>(*this, i, folder, m_now, options.seed * 131 + i));
                auto& station = *m_stations.back();
                station.open();
                // Only the first workstation starts with initialUploadDone false; the others start
                // with it true.
                updateDevice(*station.store,
                    { { "serverUrl", "http://simulation.invalid" }, { "syncKey", m_server.schoolKey },
                        { "posteCode", "P" + std::to_string(i + 1) }, { "initialUploadDone", i != 0 } });
            }
        }

        // Closes each workstation's engine and store explicitly, while the server is still alive.
        ~Simulation()
        {
            for (auto& station : m_stations)
                station->close();
        }

        void play(const std::vector<Step>& history, const std::vector<std::size_t>& kept)
        {
            for (auto index : kept) {
                // Each step moves time forward by 1 s plus its salt modulo 60,000 ms, so salt
                // 125,000 adds 6,000 ms; the advance depends on the step's own salt, not on its
                // position, so it is unchanged when shrinking drops other steps.
                m_now += 1000 + static_cast<std::int64_t>(history[index].salt % 60'000);
                if (m_options.trace)
                    std::cerr << index << " : " << describe(history[index]) << '\n';
                play(history[index], index);
            }
        }

        // Every workstation online and without faults, synchronising and settling its conflicts until a round
        // in which none had anything to send.
        void settle()
        {
            // Faults are drawn in deliver only while a workstation's stream is engaged, so
            // resetting it here makes the final rounds fault-free.
            for (auto& station : m_stations) {
                station->offline = false;
                station->faults.reset();
            }
            // At most 20 rounds, each giving every workstation one synchronisation.
            for (int round = 0; round < 20; ++round) {
                bool quiet = true;
                for (auto& station : m_stations) {
                    m_now += 1000;
                    // Read before runNow: a workstation that had anything waiting makes the round
                    // not quiet, so a further round checks that its send left nothing new behind.
                    quiet = quiet && ReadTx(*station->store).count("outbox") == 0;
                    auto status = station->engine->runNow();
                    // Without faults or disconnection, any state other than Online ends settle
                    // with a failure; check then does not run.
                    if (status.state != SyncState::Online) {
                        fail("poste " + std::to_string(station->index) + " : la synchronisation finale échoue : "
                            + status.error.value_or("?"));
                        return;
                    }
                    std::vector<Json> conflicts = ReadTx(*station->store).all("conflicts");
                    for (const auto& conflict : conflicts) {
                        auto ctx = station->context();
                        try {
                            // The choice comes from a stream seeded by the run seed alone,
                            // separate from the history, so the same run makes the same choices.
                            bool keepLocal = m_resolutions() % 2;
                            resolveConflict(ctx, conflict["id"], keepLocal ? "local" : "remote");
                            // The person chose the server's version: what was waiting here is given up.
                            if (!keepLocal)
                                station->pending.erase({ conflict["table"], conflict["key"] });
                        } catch (const std::exception& error) {
                            fail("poste " + std::to_string(station->index) + " : le conflit " + conflict["id"].dump()
                                + " ne peut être tranché : " + error.what());
                            return;
                        }
                    }
                    // A round with conflicts is not quiet: resolving them may queue changes that
                    // the next round must carry.
                    quiet = quiet && conflicts.empty();
                }
                if (quiet)
                    return;
            }
            // Reached only when 20 rounds ended without a quiet one.
            fail("les postes ne se stabilisent pas en 20 tours");
        }

        void check();

        Json deliver(int index, const SyncRequest& request);

        // Collects counters and failures; run adds the counters to the caller's outcome and copies
        // the failures.
        Outcome outcome;

    private:
        void play(const Step& step, std::size_t index);
        void edit(Station& station, int record, std::uint64_t salt);
        // Close and reopen with the same file, so only what the store wrote to disk carries over.
        void kill(Station& station)
        {
            station.close();
            station.open();
        }
        void observePush(Station& station, const Json& body, const Json& answer, Server& server);
        void fail(const std::string& failure) { outcome.failures.push_back(failure); }
        // Null fields stand for a deletion, which replaces everything waiting with the marker "";
        // a later write drops that marker and records each field's latest value. Deleting then
        // re-creating a subject leaves its id, name and order waiting, not the deletion.
        void remember(Station& station, const std::string& table, const std::string& key, const Json& fields)
        {
            auto& pending = station.pending[{ table, key }];
            if (fields.is_null()) {
                pending.clear();
                pending[""] = nullptr;
                return;
            }
            pending.erase("");
            for (const auto& [name, value] : fields.items())
                pending[name] = value;
        }

        // A reference: the caller's options must outlive the simulation.
        const Options& m_options;
        // Read by reference by every SimClock, the server's included.
        std::int64_t m_now = kStartMs;
        SimClock m_serverClock;
        SimRandom m_serverRandom;
        Server m_server;
        std::mt19937_64 m_resolutions;
        std::vector<std::unique_ptr<Station>> m_stations;
        // Writes acknowledged to their workstation, row by row.
        std::map<std::pair<std::string, std::string>, std::vector<Ack>> m_acks;
        // Writes the server committed, acknowledged or not: who wrote each row at which version.
        std::map<std::pair<std::string, std::string>, std::vector<std::pair<int, std::int64_t>>> m_commits;
    };

    // Hands the request to the simulation under this workstation's index.
    Json Link::send(const SyncRequest& request) { return m_sim.deliver(m_station, request); }

    void Simulation::play(const Step& step, std::size_t index)
    {
        auto& station = *m_stations[static_cast<std::size_t>(step.station)];
        // Draws specific to this step, seeded by its salt.
        std::mt19937_64 draw(step.salt);
        auto ctx = station.context();
        std::string id = sharedId(step.record);
        // Read from this workstation's own store, so a step may do nothing: an edit or a deletion
        // of a subject it lacks, or a creation of one it already has.
        bool exists = ReadTx(*station.store).get("subjects", id).has_value();
        switch (step.kind) {
        case Step::Edit:
            if (exists)
                edit(station, step.record, step.salt);
            break;
        case Step::Create:
            if (!exists) {
                // The name is "Matière " followed by the salt modulo 1000.
                Json record { { "id", id }, { "name", "Matière " + std::to_string(step.salt % 1000) }, { "order", 1 } };
                saveRecord(ctx, "subjects", record);
                // The whole record is remembered, since no field of it has reached the server yet.
                remember(station, "subjects", id, withoutMeta(record));
            }
            break;
        case Step::CreateOwn: {
            // A class of this workstation's own, with a long description now and then so that pulls take
            // several pages.
            std::vector<Json> records;
            // Between one and six classes per step.
            int count = 1 + static_cast<int>(draw() % 6);
            for (int i = 0; i < count; ++i) {
                // Ids combine the workstation and the step's history index, so they stay unique
                // even when shrinking drops steps.
                std::string own = "classe-" + std::to_string(step.station) + "-" + std::to_string(index) + "-"
                    + std::to_string(i);
                Json record { { "id", own }, { "name", "Classe " + own }, { "order", static_cast<int>(index) },
                    { "description", std::string(draw() % 4 == 0 ? 20'000 + draw() % 20'000 : draw() % 200, 'x') } };
                records.push_back(record);
            }
            // The whole batch goes through one save with a single audit description naming the
            // first class.
            saveRecords(ctx, "classes", records,
                { { "sim.creation", "classes", records.front()["id"], "Classes créées" } });
            for (const auto& record : records)
                remember(station, "classes", record["id"], withoutMeta(record));
            break;
        }
        case Step::Remove:
            if (exists) {
                deleteRecord(ctx, "subjects", id);
                remember(station, "subjects", id, nullptr);
            }
            break;
        case Step::Sync:
            // This synchronisation's faults are drawn from the step's salt and only for the length
            // of this run.
            station.faults.emplace(step.salt);
            try {
                station.engine->runNow();
            } catch (const Killed&) {
                kill(station);
            }
            station.faults.reset();
            break;
        case Step::Offline:
            station.offline = true;
            break;
        case Step::Online:
            station.offline = false;
            break;
        case Step::Kill:
            kill(station);
            break;
        case Step::Restart:
            m_server.restart();
            break;
        case Step::Skew:
            // Between one hour behind and just under one hour ahead of the shared time.
            station.clock.skew = static_cast<std::int64_t>(step.salt % 7'200'000) - 3'600'000;
            break;
        }
    }

    // Salt picks the patch: salt 14 gives 14 % 3 = 2, so coefficient 0 and name "Nom 14"; since 14
    // % 5 is not 0, no audit is written.
    void Simulation::edit(Station& station, int record, std::uint64_t salt)
    {
        auto ctx = station.context();
        std::string id = sharedId(record);
        Json patch;
        switch (salt % 3) {
        case 0:
            patch = { { "name", "Nom " + std::to_string(salt % 100'000) } };
            break;
        case 1:
            patch = { { "order", static_cast<int>(salt % 50) } };
            break;
        default:
            patch = { { "coefficient", static_cast<int>(salt % 7) }, { "name", "Nom " + std::to_string(salt % 977) } };
        }
        std::vector<AuditDescription> audits;
        // One edit in five, by salt, carries an audit description.
        if (salt % 5 == 0)
            audits.push_back({ "sim.modification", "subjects", id, "Matière modifiée" });
        updateRecord(ctx, "subjects", id, patch, audits);
        // Only the patched fields are remembered as waiting.
        remember(station, "subjects", id, patch);
    }

    Json Simulation::deliver(int index, const SyncRequest& request)
    {
        auto& station = *m_stations[static_cast<std::size_t>(index)];
        // Every request is counted, including those refused while offline.
        ++outcome.requests;
        // Offline requests fail before any fault is drawn, so they do not consume the fault
        // stream.
        if (station.offline)
            throw ServerError(ServerErrorKind::Transport, "Serveur injoignable.");
        Fault fault = Fault::None;
        // One request in five, on average, gets a fault, its kind drawn from the seven after None;
        // a faulted request takes two draws from the stream, a clean one takes one.
        if (station.faults && (*station.faults)() % 5 == 0) {
            fault = static_cast<Fault>(1 + (*station.faults)() % 7);
            ++outcome.faults;
        }
        bool push = request.path.starts_with("/api/sync/push");
        // The only fault that stops the request before the server sees it.
        if (fault == Fault::LostBefore)
            throw ServerError(ServerErrorKind::Transport, "Serveur injoignable.");
        std::string text = m_server.handle(request);
        if (m_options.trace)
            std::cerr << "  poste " << index << " " << request.path << "\n    "
                      << (request.options.body ? request.options.body->dump() : "") << "\n    -> " << text
                      << (fault == Fault::None ? "" : "\n    panne " + std::to_string(static_cast<int>(fault))) << '\n';
        Json answer = parseOutsideJson(text);
        // Recorded as soon as the server commits, whether or not the answer will reach the
        // workstation; observePush uses these commits to decide whether a conflict had a cause.
        if (push)
            for (const auto& item : answer["accepted"])
                m_commits[{ item["table"], item["key"] }].push_back({ index, item["version"].get<std::int64_t>() });
        // The server handles the same request a second time; the workstation sees only the second
        // answer, and both commits are recorded.
        if (fault == Fault::Twice) {
            answer = parseOutsideJson(m_server.handle(request));
            if (push)
                for (const auto& item : answer["accepted"])
                    m_commits[{ item["table"], item["key"] }].push_back({ index, item["version"].get<std::int64_t>() });
        }
        // These four faults strike after the server has committed, so the workstation is not told
        // of writes the server holds.
        switch (fault) {
        case Fault::LostAfter:
            throw ServerError(ServerErrorKind::Transport, "Serveur injoignable.");
        case Fault::RestartAfterCommit:
            m_server.restart();
            throw ServerError(ServerErrorKind::Transport, "Serveur injoignable.");
        case Fault::CutShort:
            throw ServerError(ServerErrorKind::InterruptedTransfer, "Réponse interrompue.");
        case Fault::Killed:
            throw Killed {};
        default:
            break;
        }
        // Only an answer that reaches the workstation counts as an acknowledgement.
        if (push)
            observePush(station, *request.options.body, answer, m_server);
        // Runs after observePush, so the new edit stays waiting instead of being settled by this
        // answer.
        if (fault == Fault::EditInFlight && push) {
            // Someone edits a record of the batch while its answer is on the way back.
            for (const auto& change : (*request.options.body)["changes"])
                if (change["table"] == "subjects" && change["data"].is_object()) {
                    // For "matiere-5" the record number parsed below is 5; the edit's salt comes
                    // from the fault stream.
                    std::string id = change["key"];
                    edit(station, std::stoi(id.substr(id.find('-') + 1)), (*station.faults)());
                    break;
                }
        }
        return answer;
    }

    // Turns the answer to one push into acknowledgements, clears the local values the server now
    // holds and checks every conflict for a cause. sent.at throws if the answer names a row the
    // body did not carry, and run then reports an unexpected error.
    void Simulation::observePush(Station& station, const Json& body, const Json& answer, Server& server)
    {
        std::map<std::pair<std::string, std::string>, const Json*> sent;
        for (const auto& change : body["changes"])
            sent[{ change["table"], change["key"] }] = &change;
        for (const auto& item : answer["accepted"]) {
            std::pair<std::string, std::string> row { item["table"], item["key"] };
            const Json& change = *sent.at(row);
            // Without a fields list, the change counts as a whole-row write.
            Json fields = change.contains("fields") ? change["fields"] : Json();
            // A row the server now holds exactly as sent was written whole, whatever fields the change named.
            if (auto held = server.data(row.first, row.second); held && withoutMeta(*held) == withoutMeta(change["data"]))
                fields = nullptr;
            // Stored with the data as sent; check replays these acknowledgements by version.
            m_acks[row].push_back({ station.index, item["version"].get<std::int64_t>(), change["data"], fields });
            // The local values the server now holds are no longer waiting.
            auto found = station.pending.find(row);
            if (found == station.pending.end())
                continue;
            auto& waiting = found->second;
            for (auto it = waiting.begin(); it != waiting.end();) {
                // A deletion marker is cleared by a change with null data; a field is cleared only
                // when the change carried that very value, so a later local edit of the same field
                // stays waiting.
                bool reached = it->first.empty() ? change["data"].is_null()
                                                 : change["data"].is_object() && change["data"].contains(it->first)
                        && change["data"][it->first] == it->second;
                it = reached ? waiting.erase(it) : std::next(it);
            }
        }
        // Each of these verdicts settles the row, so everything still waiting for it is dropped.
        for (const char* verdict : { "stale", "forbidden", "conflicts" })
            for (const auto& item : answer[verdict]) {
                std::pair<std::string, std::string> row { item["table"], item["key"] };
                station.pending.erase(row);
                // A deletion found already done: acknowledged at the version of the server's deletion.
                if (std::string(verdict) == "stale" && (*sent.at(row))["data"].is_null())
                    m_acks[row].push_back({ station.index, m_server.version(row.first, row.second), Json(), Json() });
                if (std::string(verdict) != "conflicts")
                    continue;
                ++outcome.conflicts;
                // A conflict needs a write of another workstation after the version the change started from.
                std::int64_t base = (*sent.at(row))["baseVersion"];
                auto& commits = m_commits[row];
                bool overlapping = std::any_of(commits.begin(), commits.end(),
                    [&](const auto& commit) { return commit.first != station.index && commit.second > base; });
                if (!overlapping)
                    fail("conflit sans modification concurrente : poste " + std::to_string(station.index) + ", "
                        + row.first + " " + row.second + " (version de départ " + std::to_string(base) + ")");
            }
    }

    // Runs only after a clean settle. It first requires every workstation to hold exactly the
    // server's live rows, with no outbox, no open conflict and nothing still waiting, then replays
    // every row's acknowledgements to check each field the server holds.
    void Simulation::check()
    {
        auto serverRows = m_server.rows();
        std::map<std::pair<std::string, std::string>, Json> view;
        // Deletion marks carry no data and are left out, so a deleted row counts as absent.
        for (const auto& [row, stored] : serverRows)
            if (stored.data)
                view[row] = Json::parse(*stored.data);

        for (auto& station : m_stations) {
            std::string who = "poste " + std::to_string(station->index) + " : ";
            ReadTx read(*station->store);
            if (auto waiting = read.count("outbox"))
                fail(who + std::to_string(waiting) + " modification(s) encore en attente d'envoi");
            if (auto open = read.count("conflicts"))
                fail(who + std::to_string(open) + " conflit(s) encore ouvert(s)");
            std::map<std::pair<std::string, std::string>, Json> local;
            for (const auto& table : synchronisedTables())
                for (const auto& row : read.all(table))
                    local[{ table, Tx::keyOf(table, row) }] = encodeBinaryFields(table, row);
            for (const auto& [row, data] : local)
                if (!view.contains(row))
                    fail(who + row.first + " " + row.second + " absent du serveur");
                else if (view.at(row) != data)
                    fail(who + row.first + " " + row.second + " diffère du serveur :\n  poste : " + data.dump()
                        + "\n  serveur : " + view.at(row).dump());
            for (const auto& [row, data] : view)
                if (!local.contains(row))
                    fail(who + row.first + " " + row.second + " du serveur absent du poste");
            // Anything still waiting after settle was written locally and never reached the server
            // or a verdict.
            for (const auto& [row, waiting] : station->pending)
                for (const auto& [field, value] : waiting)
                    fail(who + "modification perdue de " + row.first + " " + row.second + " : "
                        + (field.empty() ? "suppression" : field + " = " + value.dump()));
        }

        // Each field holds the value of the last acknowledged write that touched it.
        for (auto& [row, acks] : m_acks) {
            // Stable, so acknowledgements with equal versions keep the order they were recorded
            // in.
            std::stable_sort(
                acks.begin(), acks.end(), [](const Ack& a, const Ack& b) { return a.version < b.version; });
            std::optional<Json> expected;
            std::set<std::string> touched;
            for (const auto& ack : acks) {
                if (ack.data.is_null()) {
                    expected.reset();
                    continue;
                }
                // A first write or a whole-row write replaces the expected content, and the field
                // names of both the old and the new content become checked.
                if (!expected || ack.fields.is_null()) {
                    Json content = withoutMeta(ack.data);
                    if (expected)
                        for (const auto& [name, value] : expected->items())
                            touched.insert(name);
                    expected = content;
                    for (const auto& [name, value] : content.items())
                        touched.insert(name);
                    continue;
                }
                // A partial write sets only the named fields and removes those its data lacks.
                // With v2 whole {name: A, order: 1} then v5 fields [name] with name B, the
                // expected content is {name: B, order: 1}.
                for (const auto& field : ack.fields) {
                    std::string name = field;
                    touched.insert(name);
                    if (ack.data.contains(name))
                        (*expected)[name] = ack.data[name];
                    else
                        expected->erase(name);
                }
            }
            auto held = view.find(row);
            std::string where = row.first + " " + row.second;
            // A last acknowledged deletion means the row must be absent from the server's live
            // rows.
            if (!expected) {
                if (held != view.end())
                    fail(where + " : supprimé par la dernière écriture acceptée, mais présent sur le serveur");
                continue;
            }
            if (held == view.end()) {
                fail(where + " : écrit par la dernière écriture acceptée, mais absent du serveur");
                continue;
            }
            // Only fields an acknowledged write touched are compared, so fields written by writes
            // never acknowledged are not judged here.
            for (const auto& name : touched) {
                Json want = expected->contains(name) ? (*expected)[name] : Json();
                Json have = held->second.contains(name) ? held->second[name] : Json();
                if (want != have)
                    fail(where + " : le champ " + name + " vaut " + have.dump() + " au lieu de " + want.dump()
                        + ", la dernière valeur acceptée");
            }
        }
    }

    // A fresh workstation file, made once per process and copied: opening a store creates its schema.
    fs::path blankStore()
    {
        // Built on the first call of blankStore and removed when the process exits; the folder is
        // named by process id, so parallel test processes do not share it.
        struct Blank {
            fs::path folder = fs::temp_directory_path() / ("moranda-sim-" + std::to_string(getpid()));
            fs::path file = folder / "vierge.sqlite";
            Blank()
            {
                fs::create_directories(folder);
                SystemClock clock;
                AppClock app { clock };
                SimRandom random { 1 };
                // A temporary store, destroyed at the end of this statement, so the file is closed
                // before anyone copies it.
                Store { file.string(), app, random };
            }
            ~Blank()
            {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        };
        static Blank blank;
        return blank.file;
    }

    std::vector<std::string> run(const Options& options, const std::vector<Step>& history,
        const std::vector<std::size_t>& kept, Outcome& outcome)
    {
        fs::path shm = "/dev/shm";
        // /dev/shm is used when it exists, which keeps the many runs off the disk.
        fs::path base = fs::is_directory(shm) ? shm : fs::temp_directory_path();
        static std::atomic<int> runs { 0 };
        // Process id and a per-process counter keep concurrent runs, including the shrinking runs,
        // in separate folders.
        fs::path folder = base / ("moranda-sim-" + std::to_string(getpid()) + "-" + std::to_string(runs++));
        fs::create_directories(folder);
        std::vector<std::string> failures;
        // The outer catch covers a failure while building the simulation, for example opening the
        // server's store; the inner one covers playing, settling and checking.
        try {
            Simulation sim(options, folder);
            try {
                sim.play(history, kept);
                sim.settle();
                // check runs only if settle recorded no failure, so one breakdown does not cascade
                // into a list of differences.
                if (sim.outcome.failures.empty())
                    sim.check();
            } catch (const std::exception& error) {
                sim.outcome.failures.push_back(std::string("erreur inattendue : ") + error.what());
            }
            // Counters are added to the caller's outcome, so shrinking runs, which pass a scratch
            // outcome, leave the reported counts alone.
            outcome.requests += sim.outcome.requests;
            outcome.faults += sim.outcome.faults;
            outcome.conflicts += sim.outcome.conflicts;
            failures = sim.outcome.failures;
        } catch (const std::exception& error) {
            failures.push_back(std::string("erreur inattendue : ") + error.what());
        }
        std::error_code ignored;
        // The run's folder is removed whatever happened.
        fs::remove_all(folder, ignored);
        return failures;
    }

}

Outcome simulate(const Options& options)
{
    auto history = drawHistory(options.seed, options.workstations, options.steps);
    std::vector<std::size_t> kept;
    // Out-of-range indices are dropped; the order and any repeats of the given list are kept.
    if (options.only) {
        for (auto index : *options.only)
            if (index < history.size())
                kept.push_back(index);
    } else {
        for (std::size_t i = 0; i < history.size(); ++i)
            kept.push_back(i);
    }
    Outcome outcome;
    outcome.failures = run(options, history, kept, outcome);
    // For 100 kept steps slices go 50, 25, 12, 6, 3, 1: each slice tries removing steps start to
    // start+slice-1; while a run still fails the shorter list is kept and the same start is tried
    // again, otherwise start moves on. At most 400 runs in all.
    if (!outcome.failures.empty() && options.shrink) {
        // Drops ever smaller slices of steps while the history still fails.
        Outcome scratch;
        int attempts = 0;
        for (std::size_t slice = std::max<std::size_t>(1, kept.size() / 2); slice >= 1 && attempts < 400; slice /= 2) {
            for (std::size_t start = 0; start < kept.size() && attempts < 400;) {
                std::vector<std::size_t> shorter(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(start));
                shorter.insert(shorter.end(),
                    kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), start + slice)), kept.end());
                ++attempts;
                auto failures = run(options, history, shorter, scratch);
                if (!failures.empty()) {
                    kept = shorter;
                    // The reported failures become those of the latest failing history.
                    outcome.failures = failures;
                } else {
                    start += slice;
                }
            }
            if (slice == 1)
                break;
        }
    }
    outcome.kept = kept;
    std::string steps;
    for (auto index : kept)
        steps += (steps.empty() ? "" : ",") + std::to_string(index);
    // A command that replays exactly the kept steps of this seed.
    outcome.reproduction = "moranda-bench sim --seeds " + std::to_string(options.seed) + ".."
        + std::to_string(options.seed) + " --workstations " + std::to_string(options.workstations) + " --steps "
        + std::to_string(options.steps) + " --only " + steps;
    // Each kept step follows, described by its index, kind, workstation and record.
    for (auto index : kept)
        outcome.reproduction += "\n  " + std::to_string(index) + " : " + describe(history[index]);
    return outcome;
}

}
