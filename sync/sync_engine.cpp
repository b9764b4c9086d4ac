/*
 * Keeps this workstation's database in step with the school server. Local writes leave entries in
 * the `outbox` table. push packs them into weighted batches, sends them and applies each verdict
 * (accepted, stale, forbidden, merged or conflict). pull fetches server rows page by page from a
 * cursor kept on the device record, and rows changed on both sides wait in `conflicts` until a
 * person chooses a version. SyncEngine runs these on a loop thread, woken by local writes once
 * their burst ends, by a period, by requests, or by a watch thread that long-polls the server.
 * m_runMutex keeps runs one at a time, and publish hands every status change to the observers.
 */
#include "sync/sync_engine.h"

#include "core/binary_fields.h"
#include "core/clock.h"
#include "core/device.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/outside_json.h"
#include "core/permissions.h"
#include "core/records.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/text.h"
#include "sync/server_client.h"

#include <algorithm>
#include <iostream>
#include <set>

namespace moranda {

namespace {

    using std::chrono::milliseconds;

    const milliseconds kPushTimeout { 120'000 };
    const IdleTimeout kPullTimeout { milliseconds(60'000), milliseconds(900'000) };
    const milliseconds kWatchTimeout { 60'000 };
    // The first page asked for is 2,097,152 bytes, and each failed request halves it down to the
    // 65,536 floor: 1,048,576, 524,288, 262,144, 131,072, then 65,536, so the fifth and last retry
    // is made with the smallest page.
    const std::int64_t kPageBound = 2'097'152;
    const std::int64_t kSmallestPage = 65'536;
    const int kPullRetries = 5;

    // Fixed message shown for an unreachable server in place of the transport's own text.
    const std::string kUnreachable = "Serveur injoignable.";

    // Returns the first `outbox` entry queued for the row, or none; callers use it both to test
    // whether the row is waiting and to get the entry itself for erasing or rebasing.
    std::optional<Json> outboxEntry(Reader& reader, const std::string& table, const std::string& key)
    {
        auto found = reader.whereTuple("outbox", { "table", "key" }, { table, key });
        if (found.empty())
            return std::nullopt;
        return found.front();
    }

    // The key of a `conflicts` record: table "grades" with key "ev12:st7" gives "grades:ev12:st7".
    // pickOutbox, applyPushAnswer, applyPulledRows and resolveConflict all look conflicts up in
    // this form.
    std::string conflictId(const std::string& table, const std::string& key) { return table + ":" + key; }

    // A missing or non-string member reads as empty, so a caller can't tell an absent field from
    // an empty one.
    std::string textField(const Json& object, const char* name)
    {
        return object.contains(name) && object[name].is_string() ? object[name].get<std::string>() : std::string();
    }

    // Writes the server's row as it came, or removes the local one when the server has none.
    void writeServerRow(Tx& tx, const std::string& table, const std::string& key, const Json& data)
    {
        // A null `data` means the server has no such row; anything else is decoded from its
        // transport form before being stored.
        if (data.is_null())
            tx.erase(table, key);
        else
            tx.put(table, decodeBinaryFields(table, data));
    }

    // Goes to standard error only; the row is left as it was and the page carries on past it.
    void logSkipped(const std::string& table, const std::string& key, const std::string& error)
    {
        std::cerr << "moranda: Synchronisation : enregistrement ignoré (" << table << " " << key << ") : " << error
                  << '\n';
    }

    // The slow-link error of an interrupted first download, which the next run resumes.
    class SlowLinkError : public UserError {
    public:
        // The counts are grouped with spaces, e.g. 12000 done of 48000 reads "(12 000 / 48 000
        // éléments reçus)"; without progress the parenthesis is left out.
        explicit SlowLinkError(const std::optional<InitialProgress>& progress)
            : UserError("Connexion trop lente ou interrompue : la réception reprendra automatiquement là où elle "
                        "s'est arrêtée"
                + (progress ? " (" + fmt::groupInteger(static_cast<double>(progress->done), " ") + " / "
                              + fmt::groupInteger(static_cast<double>(progress->total), " ")
                              + " éléments reçus)"
                            : std::string())
                + ".")
        {
        }
    };

}

// Picks the entries the next push sends: the `settings`/`identity` entry first whenever one is
// queued, then the others by `seq`. The query reads only `limit` rows, so entries held back for an
// open conflict still take places in that page and the result can hold fewer than `limit`. The
// identity entry is added before the limit is checked.
std::vector<Json> pickOutbox(Reader& reader, std::size_t limit)
{
    std::vector<Json> picked;
    auto identity = outboxEntry(reader, "settings", "identity");
    if (identity)
        picked.push_back(*identity);
    Query query { "outbox" };
    query.order("seq").page(static_cast<std::int64_t>(limit), 0);
    for (auto& entry : reader.select(query)) {
        if (picked.size() >= limit)
            break;
        // The identity entry already came first, so its own place in the `seq` order is passed
        // over and it is not sent twice.
        if (identity && entry["seq"] == (*identity)["seq"])
            continue;
        // A row in conflict keeps its later changes here until a person has chosen the version to keep: sent
        // now, they would start from this workstation's own numbering and pass over the other side unseen.
        if (reader.get("conflicts", conflictId(textField(entry, "table"), textField(entry, "key"))))
            continue;
        picked.push_back(std::move(entry));
    }
    return picked;
}

// Turns outbox entries into batches of changes ready to send, keeping entry order. An entry weighs
// the row's estimated JSON size plus 96. An entry heavier than kMaxEntryWeight is left out of
// every batch but stays in the outbox. A batch is closed before an entry that would take it over
// kMaxBatchWeight, and otherwise runs on across the 50-entry slices.
std::vector<Batch> buildBatches(Reader& reader, const std::vector<Json>& entries)
{
    std::vector<Batch> batches;
    Batch current;
    std::size_t weight = 0;
    // Ends the batch in progress, if it holds anything, and restarts the weight count.
    auto close = [&] {
        if (!current.empty())
            batches.push_back(std::exchange(current, {}));
        weight = 0;
    };
    const std::size_t slice = 50;
    for (std::size_t start = 0; start < entries.size(); start += slice) {
        std::size_t end = std::min(entries.size(), start + slice);
        // One read per table for the slice.
        std::map<std::string, std::vector<std::string>> keysByTable;
        for (std::size_t i = start; i < end; ++i)
            keysByTable[entries[i]["table"].get<std::string>()].push_back(entries[i]["key"].get<std::string>());
        std::map<std::pair<std::string, std::string>, Json> rows;
        for (const auto& [table, keys] : keysByTable) {
            const auto& def = tableDef(table);
            // Tables keyed by a single text `id` are read with one IN query per slice; other key
            // shapes fall back to one get per key.
            if (def.keyKind == KeyKind::Text && def.keyFields == std::vector<std::string> { "id" }) {
                Query query { table };
                query.where.push_back({ "id", Condition::Op::In, Json(keys) });
                for (auto& row : reader.select(query)) {
                    auto key = Tx::keyOf(table, row);
                    rows[{ table, key }] = std::move(row);
                }
            } else {
                for (const auto& key : keys)
                    if (auto row = reader.get(table, key))
                        rows[{ table, key }] = std::move(*row);
            }
        }
        for (std::size_t i = start; i < end; ++i) {
            const Json& entry = entries[i];
            std::string table = entry["table"], key = entry["key"];
            auto found = rows.find({ table, key });
            // No row found means the row was deleted here: the change then carries null data.
            const Json* row = found == rows.end() ? nullptr : &found->second;
            std::size_t entryWeight = estimateJsonSize(table, row) + 96;
            if (entryWeight > kMaxEntryWeight)
                continue;
            // Only a non-empty batch is closed, so an entry heavier than kMaxBatchWeight but
            // within kMaxEntryWeight still goes out, first in its own batch.
            if (!current.empty() && weight + entryWeight > kMaxBatchWeight)
                close();
            std::int64_t baseVersion = entry.value("baseVersion", std::int64_t(0));
            std::string at = textField(entry, "at");
            Json change { { "table", table }, { "key", key }, { "baseVersion", baseVersion } };
            if (row) {
                change["data"] = encodeBinaryFields(table, *row);
                // The row's own version and updatedAt are sent when present. A deletion goes out
                // as baseVersion + 1 at the entry's time, e.g. baseVersion 4 gives version 5 with
                // null data.
                change["version"] = row->value("version", baseVersion + 1);
                change["updatedAt"] = row->value("updatedAt", at);
            } else {
                change["data"] = nullptr;
                change["version"] = baseVersion + 1;
                change["updatedAt"] = at;
            }
            // Optional details of the entry are passed on only when they have the expected JSON
            // type.
            if (entry.contains("fields") && entry["fields"].is_array())
                change["fields"] = entry["fields"];
            if (entry.contains("editedAt") && entry["editedAt"].is_string())
                change["editedAt"] = entry["editedAt"];
            if (entry.contains("by") && entry["by"].is_string())
                change["by"] = entry["by"];
            current.push_back({ table, key, at, std::move(change) });
            weight += entryWeight;
        }
        // Only an oversized first entry can take a batch past the bound; such a batch is ended
        // here instead of taking entries from the next slice.
        if (weight > kMaxBatchWeight)
            close();
    }
    close();
    return batches;
}

// Queues every row of every synchronised table for upload, for a server that reported no records.
// Rows already waiting keep their entry. The new entries share one timestamp and baseVersion 0,
// and all are written in a single transaction.
void queueInitialUpload(Store& store)
{
    Tx tx(store);
    std::string now = store.clock().nowInstant();
    for (const auto& table : synchronisedTables()) {
        for (const auto& row : tx.all(table)) {
            std::string key = Tx::keyOf(table, row);
            if (outboxEntry(tx, table, key))
                continue;
            tx.put("outbox", Json { { "table", table }, { "key", key }, { "at", now }, { "baseVersion", 0 } });
        }
    }
    tx.commit();
}

// Applies the server's verdicts on one sent batch inside one transaction. An outbox entry counts
// as unchanged when its `at` still equals the one sent; a local write during the push changes
// `at`, and that decides whether the entry is dropped or kept. Erasures run first, then the server
// rows of stale and forbidden items, then merged rows, so each row is rewritten only after its
// entry is gone.
void applyPushAnswer(Store& store, const Batch& batch, const Json& answer)
{
    // Every answer with a readable server time updates the offset between the server's clock and
    // this machine's real clock.
    if (answer.contains("serverTime") && answer["serverTime"].is_string())
        if (auto server = msFromInstant(answer["serverTime"].get<std::string>()))
            store.setServerClockOffset(*server - store.clock().realNowMs());

    std::map<std::pair<std::string, std::string>, const OutgoingChange*> sent;
    for (const auto& change : batch)
        sent[{ change.table, change.key }] = &change;
    // A verdict list that the answer lacks, or gives as something other than an array, reads as
    // empty.
    auto list = [&](const char* name) {
        return answer.contains(name) && answer[name].is_array() ? answer[name] : Json::array();
    };
    // The entry as it is now, and whether it is still the one that was sent.
    auto current = [&](Tx& tx, const Json& item) -> std::pair<std::optional<Json>, bool> {
        std::string table = textField(item, "table"), key = textField(item, "key");
        auto entry = outboxEntry(tx, table, key);
        auto it = sent.find({ table, key });
        bool unchanged = entry && it != sent.end() && textField(*entry, "at") == it->second->at;
        return { entry, unchanged };
    };

    Tx tx(store);
    std::vector<Json> toDelete;
    // Rows to bring back to the server's version once the entries are gone.
    std::vector<std::pair<Json, Json>> reverts;

    for (const auto& item : list("accepted")) {
        auto [entry, unchanged] = current(tx, item);
        if (!entry)
            continue;
        // The accepted version is set on the local row when it differs, e.g. a change sent on
        // baseVersion 4 and accepted as 5 leaves the row at version 5 with its entry removed.
        std::int64_t version = item.value("version", std::int64_t(0));
        if (unchanged) {
            toDelete.push_back(*entry);
            // The server took this workstation's latest change: a conflict still open on the row is settled.
            tx.erase("conflicts", conflictId(item["table"], item["key"]));
            std::string table = item["table"], key = item["key"];
            if (auto row = tx.get(table, key); row && row->value("version", std::int64_t(-1)) != version) {
                (*row)["version"] = version;
                tx.put(table, *row);
            }
        } else {
            // Changed again while the push was in flight: the later change goes on top of the accepted version.
            (*entry)["baseVersion"] = version;
            tx.put("outbox", *entry);
        }
    }
    // The server holds a newer version: the change is dropped and the server's row, sent back with the
    // verdict, replaces it here, so a row skipped by an earlier pull is not lost behind the cursor. A change made
    // after the push stays queued.
    for (const auto& item : list("stale")) {
        auto [entry, unchanged] = current(tx, item);
        // A stale change rewritten here since the push stays queued with its old baseVersion, and
        // the server's row is not written over it.
        if (entry && !unchanged)
            continue;
        if (entry)
            toDelete.push_back(*entry);
        if (item.contains("remote"))
            reverts.push_back({ item, item["remote"] });
    }
    // Refused by the server: the change is undone here, back to the server's row sent with the refusal (a row
    // the server does not have is removed), and the journal says so once for the whole batch.
    std::vector<std::string> refused;
    // Forbidden changes are dropped even when rewritten since the push: `unchanged` is not
    // consulted here.
    for (const auto& item : list("forbidden")) {
        auto [entry, unchanged] = current(tx, item);
        (void)unchanged;
        std::string table = textField(item, "table"), key = textField(item, "key");
        refused.push_back(table + ":" + key);
        if (entry)
            toDelete.push_back(*entry);
        if (item.contains("remote"))
            reverts.push_back({ item, item["remote"] });
    }
    std::set<std::pair<std::string, std::string>> keptByChange;
    // Merged rows whose entry changed since the push keep the local row; the server's merged data
    // is later written only over rows left unchanged.
    for (const auto& item : list("merged")) {
        auto [entry, unchanged] = current(tx, item);
        if (entry && !unchanged)
            keptByChange.insert({ textField(item, "table"), textField(item, "key") });
    }
    // A conflict stores both sides as JSON text: the local row as it is now, encoded for
    // transport, and the server's row, with "null" for a side that does not exist. The waiting
    // entry is removed whether or not it changed since the push. From then on pickOutbox holds
    // back any later entry of that row.
    for (const auto& item : list("conflicts")) {
        std::string table = textField(item, "table"), key = textField(item, "key");
        // Conflicts on tables this program does not know are ignored, and their outbox entry stays
        // in place.
        if (!isKnownTable(table))
            continue;
        auto local = tx.get(table, key);
        Json record { { "id", conflictId(table, key) }, { "table", table }, { "key", key },
            { "local", local ? encodeBinaryFields(table, *local).dump() : "null" },
            { "remote", item.contains("remote") ? item["remote"].dump() : "null" },
            { "detectedAt", store.clock().nowInstant() } };
        if (item.contains("version") && item["version"].is_number_integer())
            record["remoteVersion"] = item["version"];
        tx.put("conflicts", record);
        if (auto entry = outboxEntry(tx, table, key))
            toDelete.push_back(*entry);
    }

    for (const auto& entry : toDelete)
        tx.erase("outbox", Tx::keyOf("outbox", entry));
    for (const auto& [item, data] : reverts) {
        std::string table = textField(item, "table"), key = textField(item, "key");
        // Write-backs are limited to known synchronised tables, the same check the pull applies.
        if (!isKnownTable(table) || !tableDef(table).synchronised)
            continue;
        writeServerRow(tx, table, key, data);
    }
    for (const auto& item : list("merged")) {
        std::string table = textField(item, "table"), key = textField(item, "key");
        if (!isKnownTable(table) || !tableDef(table).synchronised || keptByChange.contains({ table, key }))
            continue;
        writeServerRow(tx, table, key, item.contains("data") ? item["data"] : Json());
    }
    // One audit line covers the whole batch. The refused ids are joined by commas and cut to 500
    // characters, and the line is written under a default-built Actor.
    if (!refused.empty()) {
        std::string ids;
        for (const auto& id : refused)
            ids += (ids.empty() ? "" : ",") + id;
        if (ids.size() > 500)
            ids.resize(500);
        Context system { store, Actor {} };
        writeAudit(system,
            { "sync.refus_droits", "sync", ids,
                std::to_string(refused.size())
                    + " modification(s) refusée(s) par le serveur : hors des droits du compte connecté (annulées "
                      "sur ce poste)." });
    }
    tx.commit();
}

// Builds the device fields to update from the messaging state a server answer reports. A reported
// object goes in only when it differs from what the device holds, so an unchanged answer yields an
// empty patch. Channels are compared as one object of `whatsapp` and `email`, each null when
// absent.
Json messagingStatePatch(const Device& device, const Json& answer)
{
    Json patch = Json::object();
    if (!answer.is_object())
        return patch;
    auto keep = [&](const char* reported, const char* field, const std::optional<Json>& held) {
        auto it = answer.find(reported);
        if (it != answer.end() && it->is_object() && (!held || *held != *it))
            patch[field] = *it;
    };
    keep("smsCredit", "serverSmsCredit", device.serverSmsCredit);
    keep("sms", "serverSms", device.serverSms);
    if (auto it = answer.find("channels"); it != answer.end() && it->is_object()) {
        Json channels { { "whatsapp", it->value("whatsapp", Json()) }, { "email", it->value("email", Json()) } };
        if (!device.serverChannels || *device.serverChannels != channels)
            patch["serverChannels"] = channels;
    }
    return patch;
}

// Writes one pull page in a single transaction and returns how many rows were written. Rows of
// unknown or non-synchronised tables are skipped. A row in conflict only updates the conflict's
// server side. A row with a queued local change keeps the local version, unless that entry came
// from a restore.
std::size_t applyPulledRows(Store& store, const Json& changes)
{
    if (!changes.is_array())
        return 0;
    Tx tx(store);
    std::size_t written = 0;
    for (const auto& item : changes) {
        std::string table = textField(item, "table"), key = textField(item, "key");
        if (!isKnownTable(table) || !tableDef(table).synchronised)
            continue;
        // A row in conflict stays as it is here, even with a later change waiting, but the conflict's other side
        // follows the server, so that choosing either side later starts from the server's latest row.
        if (auto conflict = tx.get("conflicts", conflictId(table, key))) {
            Json data = item.contains("data") ? item["data"] : Json();
            (*conflict)["remote"] = data.dump();
            if (data.is_object() && data.contains("version"))
                (*conflict)["remoteVersion"] = data["version"];
            tx.put("conflicts", *conflict);
            continue;
        }
        if (auto entry = outboxEntry(tx, table, key)) {
            // An ordinary pending change wins over the pulled row: the row is not written and the
            // entry stays queued.
            if (!entry->value("restored", false))
                continue;
            // A row restored from a backup file: the server's version wins unless the restored one is newer,
            // which then goes to the server on top of the server's.
            const Json& data = item.contains("data") ? item["data"] : Json();
            auto local = tx.get(table, key);
            std::int64_t serverVersion = data.is_object() ? data.value("version", std::int64_t(0)) : 0;
            // Example: local version 7 and server version 5 keep the local row, rebased on
            // baseVersion 5 and no longer marked restored. With server version 7 or more, or no
            // row on the server, the entry is erased and the server's side is written.
            if (local && data.is_object() && local->value("version", std::int64_t(0)) > serverVersion) {
                (*entry)["baseVersion"] = serverVersion;
                entry->erase("restored");
                tx.put("outbox", *entry);
                continue;
            }
            // The outbox entry is erased by its `seq` number written as text.
            tx.erase("outbox", std::to_string((*entry)["seq"].get<std::int64_t>()));
        }
        // A row that fails to store is logged and skipped so the rest of the page still commits.
        // It is not counted, though pull still moves its cursor past it.
        try {
            writeServerRow(tx, table, key, item.contains("data") ? item["data"] : Json());
            ++written;
        } catch (const std::exception& error) {
            logSkipped(table, key, error.what());
        }
    }
    tx.commit();
    return written;
}

// Administrators and directors may resolve any conflict. Other tables need `sync.configure`.
// Grades go only to a teacher who is the class's main teacher or teaches one of its class
// subjects, so any other role is refused on grades even with `sync.configure`.
bool mayResolveConflict(Reader& reader, const Actor& actor, const Json& conflict)
{
    auto role = parseRole(actor.role);
    if (role == Role::Admin || role == Role::Directeur)
        return true;
    std::string table = textField(conflict, "table");
    if (table != "grades")
        return hasPermission(actor.role, "sync.configure");
    if (role != Role::Enseignant)
        return false;
    // A grade's key begins with its evaluation's id; its teacher may choose.
    std::string key = textField(conflict, "key");
    // Two key forms are read: "ev12:st7" gives "ev12", a key without ':' is taken whole, and a
    // JSON array key ["ev12","st7"] gives "ev12" from its first element.
    std::string evaluationId = key.substr(0, key.find(':'));
    if (key.starts_with("[")) {
        auto tuple = parseOutsideJson(key);
        if (tuple.is_array() && !tuple.empty() && tuple[0].is_string())
            evaluationId = tuple[0].get<std::string>();
    }
    // An evaluation no longer present here leaves the grade conflict to directors and
    // administrators only.
    auto evaluation = reader.get("evaluations", evaluationId);
    if (!evaluation)
        return false;
    std::string classId = textField(*evaluation, "classId");
    if (auto schoolClass = reader.get("classes", classId); schoolClass && textField(*schoolClass, "mainTeacherId") == actor.id)
        return true;
    for (const auto& taught : reader.where("classSubjects", "classId", classId))
        if (textField(taught, "teacherId") == actor.id)
            return true;
    return false;
}

// Settles a conflict in one transaction, dropping first any entry still waiting for the row.
// "remote" writes the stored server row, and unreadable text counts as no row. "local" keeps the
// local row and queues it on top of the server's version, so the next push sends it as an ordinary
// change. Any other choice throws before the commit.
void resolveConflict(Context& ctx, const std::string& id, const std::string& choice)
{
    Tx tx(ctx.store);
    auto conflict = tx.get("conflicts", id);
    if (!conflict)
        throw NotFoundError("Ce conflit a déjà été tranché.");
    if (!mayResolveConflict(tx, ctx.actor, *conflict))
        throw PermissionError("Ce conflit ne peut être tranché que par l’enseignant de la classe, le directeur ou l’admin.");
    std::string table = textField(*conflict, "table"), key = textField(*conflict, "key");
    Json remote = Json::parse(textField(*conflict, "remote"), nullptr, false);
    auto waiting = outboxEntry(tx, table, key);
    if (waiting)
        tx.erase("outbox", Tx::keyOf("outbox", *waiting));
    if (choice == "remote") {
        writeServerRow(tx, table, key, remote.is_discarded() ? Json() : remote);
    } else if (choice == "local") {
        // A row deleted on the server comes as null: its version is kept beside it.
        std::int64_t serverVersion = remote.is_object() ? remote.value("version", std::int64_t(0))
                                                        : conflict->value("remoteVersion", std::int64_t(0));
        // Example: server version 9 gives the local row version 10 and an entry on baseVersion 9.
        // A row deleted here has nothing to renumber and goes out as a deletion at version 10.
        std::string now = ctx.store.clock().nowInstant();
        if (auto local = tx.get(table, key)) {
            (*local)["version"] = serverVersion + 1;
            (*local)["updatedAt"] = now;
            tx.put(table, *local);
        }
        tx.put("outbox", Json { { "table", table }, { "key", key }, { "at", now }, { "baseVersion", serverVersion } });
    } else {
        throw std::invalid_argument("choix de conflit inconnu : " + choice);
    }
    tx.erase("conflicts", id);
    tx.commit();
}

// Holds references only: no thread runs and nothing is sent until start().
SyncEngine::SyncEngine(Store& store, SyncTimings timings, SyncTransport& transport)
    : m_store(store)
    , m_timings(timings)
    , m_transport(transport)
{
}

// Joins both threads before the members they use are destroyed.
SyncEngine::~SyncEngine() { stop(); }

// Starts the two threads once; a call while the loop thread exists does nothing. The store
// subscription reacts to local writes only. Each write pushes the burst deadline further out, so a
// series of writes leads to one run after the last, and marks the counters stale for an immediate
// refresh. m_runRequested makes the first loop pass run at once.
void SyncEngine::start()
{
    if (m_loop.joinable())
        return;
    m_stopping = false;
    m_unsubscribe = m_store.onChange([this](const ChangeEvent& event) {
        if (!event.local)
            return;
        {
            std::lock_guard lock(m_wakeMutex);
            m_burstDeadline = std::chrono::steady_clock::now() + m_timings.burst;
            m_countersStale = true;
        }
        m_wake.notify_all();
    });
    m_runRequested = true;
    m_loop = std::thread([this] { loop(); });
    m_watch = std::thread([this] { watchLoop(); });
}

void SyncEngine::stop()
{
    // Unsubscribing first stops store writes from waking the threads. m_stopping is set under the
    // wake mutex so a thread between its check and its wait still sees it. The same flag is given
    // to requests as `cancel`.
    if (m_unsubscribe)
        std::exchange(m_unsubscribe, nullptr)();
    {
        std::lock_guard lock(m_wakeMutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_loop.joinable())
        m_loop.join();
    if (m_watch.joinable())
        m_watch.join();
}

SyncStatus SyncEngine::status() const
{
    // Returns a copy taken under m_statusMutex.
    std::lock_guard lock(m_statusMutex);
    return m_status;
}

// Registers an observer and returns the function that removes it. That function uses the engine,
// so it must run before the engine is destroyed.
std::function<void()> SyncEngine::onStatus(Observer observer)
{
    std::lock_guard lock(m_observersMutex);
    int id = m_nextObserver++;
    m_observers[id] = std::move(observer);
    return [this, id] {
        std::lock_guard inner(m_observersMutex);
        m_observers.erase(id);
    };
}

// Applies the change and copies the status under m_statusMutex, then calls the observers with the
// copy under m_observersMutex alone. An observer may read status(), but registering or removing an
// observer from inside the call would block on the mutex its caller holds.
void SyncEngine::publish(const std::function<void(SyncStatus&)>& change)
{
    SyncStatus now;
    {
        std::lock_guard lock(m_statusMutex);
        change(m_status);
        now = m_status;
    }
    std::lock_guard lock(m_observersMutex);
    for (const auto& [id, observer] : m_observers)
        observer(now);
}

// Counts waiting entries and open conflicts in one read transaction, which is released before
// publishing.
void SyncEngine::refreshCounters()
{
    std::int64_t pending = 0, conflicts = 0;
    {
        ReadTx read(m_store);
        pending = read.count("outbox");
        conflicts = read.count("conflicts");
    }
    auto lastSyncAt = getDevice(m_store).lastSyncAt;
    publish([&](SyncStatus& status) {
        status.pending = pending;
        status.conflicts = conflicts;
        status.lastSyncAt = lastSyncAt;
    });
}

void SyncEngine::requestRun()
{
    {
        std::lock_guard lock(m_wakeMutex);
        m_runRequested = true;
    }
    m_wake.notify_all();
}

// Runs a sync on the caller's thread; m_runMutex makes it wait for a loop run in progress rather
// than overlap it.
SyncStatus SyncEngine::runNow()
{
    std::lock_guard lock(m_runMutex);
    run();
    return status();
}

// Waits for `delay`, cut short only by stop: returns false when stopping and true after the full
// delay. Other notifications don't end the wait because the predicate tests only m_stopping.
bool SyncEngine::sleepFor(milliseconds delay)
{
    std::unique_lock lock(m_wakeMutex);
    return !m_wake.wait_for(lock, delay, [this] { return m_stopping.load(); });
}

// Runs a sync when one is due: on request, at each period, or once the burst after local writes
// has ended. A local write alone refreshes the counters at once and waits for its burst to end,
// e.g. with a 2 s burst, writes at 0 s and 1.5 s refresh the counters twice and lead to one run at
// about 3.5 s.
void SyncEngine::loop()
{
    auto nextPeriodic = std::chrono::steady_clock::now() + m_timings.period;
    while (true) {
        {
            std::unique_lock lock(m_wakeMutex);
            auto due = [&] {
                auto now = std::chrono::steady_clock::now();
                return m_stopping || m_runRequested || m_countersStale || now >= nextPeriodic
                    || (m_burstDeadline && now >= *m_burstDeadline);
            };
            // The conditions are re-checked after every wake, so spurious wakeups and unrelated
            // notifications only recompute the next deadline.
            while (!due()) {
                auto until = nextPeriodic;
                if (m_burstDeadline)
                    until = std::min(until, *m_burstDeadline);
                m_wake.wait_until(lock, until);
            }
            if (m_stopping)
                return;
            auto now = std::chrono::steady_clock::now();
            bool runDue = m_runRequested || now >= nextPeriodic || (m_burstDeadline && now >= *m_burstDeadline);
            if (std::exchange(m_countersStale, false) && !runDue) {
                // A local write: the counters now, the run once the burst is over.
                lock.unlock();
                refreshCounters();
                continue;
            }
            m_runRequested = false;
            m_burstDeadline.reset();
        }
        // The period restarts as each run begins, so periodic runs are spaced from the start of
        // the previous run.
        nextPeriodic = std::chrono::steady_clock::now() + m_timings.period;
        std::lock_guard run(m_runMutex);
        this->run();
    }
}

// Long-polls the server for news past the pull cursor and asks for a run when there is some. While
// sync is unconfigured, or the last run ended in Error, it only idles. Failures wait with a
// doubling backoff capped at watchBackoffMax, e.g. an idle of 5 s gives waits of 5, 10, 20 s up to
// the cap, and any answer resets it.
void SyncEngine::watchLoop()
{
    milliseconds backoff = m_timings.watchIdle;
    while (!m_stopping) {
        Device device = getDevice(m_store);
        if (!syncConfigured(device) || status().state == SyncState::Error) {
            if (!sleepFor(m_timings.watchIdle))
                return;
            continue;
        }
        try {
            SyncRequest request { *device.serverUrl, device.syncKey.value_or(""),
                "/api/sync/watch?since=" + std::to_string(device.pullCursor) + "&deviceId=" + text::urlEncode(device.deviceId),
                {}, kWatchTimeout };
            request.cancel = &m_stopping;
            Json answer = m_transport.send(request);
            backoff = m_timings.watchIdle;
            if (answer.value("changed", false))
                requestRun();
        } catch (const std::exception&) {
            if (!sleepFor(backoff))
                return;
            backoff = std::min(backoff * 2, m_timings.watchBackoffMax);
        }
    }
}

void SyncEngine::run()
{
    // The destructor counts every finished run, including the early return and a caught failure.
    struct Count {
        std::atomic<std::uint64_t>& runs;
        ~Count() { ++runs; }
    } count { m_completedRuns };
    Device device = getDevice(m_store);
    if (!syncConfigured(device)) {
        refreshCounters();
        publish([](SyncStatus& status) {
            status.state = SyncState::Unconfigured;
            status.error.reset();
        });
        return;
    }
    publish([](SyncStatus& status) {
        status.state = SyncState::Syncing;
        status.slow = false;
    });
    updateDevice(m_store, { { "lastSyncAttemptAt", m_store.clock().nowInstant() } });
    try {
        // First run against a server: if the server reports no records, the whole local database
        // is queued to seed it. The flag is then set whatever the count was.
        if (!device.initialUploadDone) {
            SyncRequest request { *device.serverUrl, device.syncKey.value_or(""), "/api/sync/hello",
                { "POST", Json::object(), {} }, milliseconds(20'000) };
            request.cancel = &m_stopping;
            Json hello = m_transport.send(request);
            if (hello.value("records", std::int64_t(0)) == 0)
                queueInitialUpload(m_store);
            updateDevice(m_store, { { "initialUploadDone", true } });
        }
        // A full pull (after a restore) comes first: the rows queued by the restore that the server brings back
        // take its version, and only the others leave with the push.
        if (device.forceFullPull) {
            pull();
            push();
        } else {
            push();
            pull();
        }
        // Success clears the error and the forced full pull, so the next pull no longer asks for
        // this device's own changes.
        Device done = updateDevice(m_store, { { "lastSyncAt", m_store.clock().nowInstant() }, { "lastSyncError", nullptr },
            { "forceFullPull", false } });
        refreshCounters();
        publish([&](SyncStatus& status) {
            status.state = SyncState::Online;
            status.error.reset();
            status.minVersion.reset();
            status.lastSyncAt = done.lastSyncAt;
            status.initial.reset();
            status.slow = false;
        });
    } catch (const ServerError& failure) {
        // The raw message is stored first. Unless an update is required, it is then replaced by
        // kUnreachable for an unreachable server.
        updateDevice(m_store, { { "lastSyncError", failure.what() } });
        refreshCounters();
        if (failure.kind() == ServerErrorKind::UpdateRequired) {
            publish([&](SyncStatus& status) {
                status.state = SyncState::UpdateRequired;
                status.error = failure.what();
                status.minVersion = failure.minVersion();
            });
            return;
        }
        bool unreachable = failure.unreachable();
        std::string message = unreachable ? kUnreachable : failure.what();
        updateDevice(m_store, { { "lastSyncError", message } });
        // While an unfinished first download is still stored, its progress stays on the status so
        // the figures remain visible until it resumes.
        bool initialUnfinished = getDevice(m_store).initialPull.has_value();
        publish([&](SyncStatus& status) {
            status.state = unreachable ? SyncState::Offline : SyncState::Error;
            status.error = message;
            status.slow = false;
            if (!initialUnfinished)
                status.initial.reset();
        });
    } catch (const SlowLinkError& failure) {
        // An interrupted first download counts as Offline, not Error, so the watch thread keeps
        // polling and a later run resumes the download.
        updateDevice(m_store, { { "lastSyncError", failure.what() } });
        refreshCounters();
        publish([&](SyncStatus& status) {
            status.state = SyncState::Offline;
            status.error = failure.what();
            status.slow = false;
        });
    } catch (const std::exception& failure) {
        updateDevice(m_store, { { "lastSyncError", failure.what() } });
        refreshCounters();
        bool initialUnfinished = getDevice(m_store).initialPull.has_value();
        publish([&](SyncStatus& status) {
            status.state = SyncState::Error;
            status.error = failure.what();
            status.slow = false;
            if (!initialUnfinished)
                status.initial.reset();
        });
    }
}

// Sends the outbox until nothing sendable is left or the engine stops. Batches are rebuilt on each
// pass from a fresh read. Each batch's answer is committed before the next batch is sent, so an
// error ends the push with earlier batches already settled and the rest still queued.
void SyncEngine::push()
{
    while (!m_stopping) {
        Device device = getDevice(m_store);
        std::vector<Batch> batches;
        {
            ReadTx read(m_store);
            batches = buildBatches(read, pickOutbox(read));
        }
        if (batches.empty())
            return;
        for (const auto& batch : batches) {
            Json changes = Json::array();
            for (const auto& change : batch)
                changes.push_back(change.change);
            SyncRequest request { *device.serverUrl, device.syncKey.value_or(""), "/api/sync/push",
                { "POST", Json { { "deviceId", device.deviceId }, { "posteCode", device.posteCode }, { "changes", changes } }, {} },
                kPushTimeout };
            request.cancel = &m_stopping;
            Json answer = m_transport.send(request);
            applyPushAnswer(m_store, batch, answer);
            refreshCounters();
        }
    }
}

// Fetches server rows from the stored cursor until the server reports no more. A pull counts as
// initial from cursor 0, or while an unfinished first download is stored, and then resumes that
// download's `done` count. Each page is written before the cursor and progress are saved, so an
// interruption restarts at the first unsaved page.
void SyncEngine::pull()
{
    Device device = getDevice(m_store);
    std::int64_t cursor = device.pullCursor;
    bool initial = cursor == 0 || device.initialPull.has_value();
    bool includeOwn = device.forceFullPull;
    std::int64_t done = cursor == 0 ? 0 : (device.initialPull ? device.initialPull->done : 0);
    std::int64_t bound = kPageBound;
    int retries = 0;
    bool linkBroken = false;
    std::optional<InitialProgress> progress;
    while (!m_stopping) {
        Json answer;
        try {
            SyncRequest request { *device.serverUrl, device.syncKey.value_or(""),
                "/api/sync/pull?since=" + std::to_string(cursor) + "&deviceId=" + text::urlEncode(device.deviceId)
                    + "&includeOwn=" + (includeOwn ? "1" : "0") + "&maxBytes=" + std::to_string(bound),
                {}, kPullTimeout };
            request.cancel = &m_stopping;
            request.onSlow = [this] { publish([](SyncStatus& status) { status.slow = true; }); };
            answer = m_transport.send(request);
        } catch (const ServerError& failure) {
            // Only unreachable failures are retried, up to kPullRetries. Each retry asks for a
            // halved page and pauses longer with each attempt: pullRetryPause × 1, × 2, up to × 5.
            if (!failure.unreachable())
                throw;
            if (failure.kind() == ServerErrorKind::InterruptedTransfer)
                linkBroken = true;
            // Once any page has arrived, or a transfer was cut off, running out of retries raises
            // SlowLinkError instead of the unreachable error.
            if (++retries > kPullRetries) {
                if (linkBroken)
                    throw SlowLinkError(progress);
                throw;
            }
            // The smaller page size is kept for the rest of this pull; a successful page does not
            // restore it.
            bound = std::max(kSmallestPage, bound / 2);
            publish([&](SyncStatus& status) { status.slow = linkBroken; });
            if (!sleepFor(m_timings.pullRetryPause * retries))
                return;
            continue;
        }
        retries = 0;
        // From the first page on, a later loss of the link counts as a slow link.
        linkBroken = true;
        if (answer.contains("serverTime") && answer["serverTime"].is_string())
            if (auto server = msFromInstant(answer["serverTime"].get<std::string>()))
                m_store.setServerClockOffset(*server - m_store.clock().realNowMs());
        const Json& changes = answer.contains("changes") ? answer["changes"] : Json::array();
        applyPulledRows(m_store, changes);
        done += changes.is_array() ? static_cast<std::int64_t>(changes.size()) : 0;
        bool more = answer.value("more", false);
        cursor = answer.value("cursor", cursor);
        Json patch { { "pullCursor", cursor } };
        patch.update(messagingStatePatch(getDevice(m_store), answer));
        // initialPull keeps the running count while more pages remain, and is cleared to null with
        // the last page, which ends the first download.
        if (initial)
            patch["initialPull"] = more ? Json { { "done", done } } : Json();
        updateDevice(m_store, patch);
        if (initial && (done > 0 || more)) {
            // The total is what has arrived plus what the server says remains, e.g. 3 000 done
            // with 9 000 remaining shows 3 000 / 12 000.
            progress = InitialProgress { done, done + answer.value("remaining", std::int64_t(0)) };
            publish([&](SyncStatus& status) { status.initial = progress; });
        }
        if (!more)
            return;
    }
}

}
