#include "server/sync_service.h"

#include "core/clock.h"
#include "core/schema.h"
#include "server/change_signal.h"

#include <algorithm>
#include <set>

namespace moranda::server {

namespace {

    // Stamped by each workstation's write path on every write: they tell who wrote last, not what the row
    // holds, so they are left out when rows are compared and when field changes are tracked.
    const std::set<std::string, std::less<>> kMetaFields { "updatedAt", "updatedBy", "deviceId", "version" };

    constexpr int kScanBatch = 256;
    // Room for everything of a pull page but its rows: server time, cursor, flags and counts.
    constexpr std::size_t kPageEnvelopeBytes = 160;

    struct Change {
        std::string table;
        std::string key;
        // Null for a deletion.
        Json data;
        std::int64_t version = 0;
        std::int64_t baseVersion = 0;
        // The fields changed on the workstation since its base version; none means the whole row.
        std::optional<std::vector<std::string>> fields;
    };

    enum class Verdict { Accepted, Stale, Forbidden, Conflict };

    struct Decision {
        Verdict verdict = Verdict::Forbidden;
        std::int64_t version = 0;
        std::optional<StoredRow> write;
        // With an acceptance: the server's row when it differs from the one sent.
        std::optional<Json> merged;
        // With a conflict: the server's row, null when deleted there.
        Json remote;
    };

    bool isSynchronised(const std::string& table) { return isKnownTable(table) && tableDef(table).synchronised; }

    std::string where(std::size_t index) { return "modification n° " + std::to_string(index + 1) + " : "; }

    std::int64_t integerMember(const Json& object, const char* name, std::size_t index)
    {
        auto it = object.find(name);
        if (it == object.end() || !it->is_number_integer())
            throw BadRequest(where(index) + "« " + name + " » doit être un nombre entier.");
        return it->get<std::int64_t>();
    }

    std::string textMember(const Json& object, const char* name, std::size_t index)
    {
        auto it = object.find(name);
        if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            throw BadRequest(where(index) + "« " + name + " » doit être un texte non vide.");
        return it->get<std::string>();
    }

    Change parseChange(const Json& item, std::size_t index)
    {
        if (!item.is_object())
            throw BadRequest(where(index) + "un objet est attendu.");
        Change change;
        change.table = textMember(item, "table", index);
        change.key = textMember(item, "key", index);
        auto data = item.find("data");
        if (data == item.end() || !(data->is_object() || data->is_null()))
            throw BadRequest(where(index) + "« data » doit être un objet ou null.");
        change.data = *data;
        change.version = integerMember(item, "version", index);
        change.baseVersion = integerMember(item, "baseVersion", index);
        if (change.baseVersion < 0)
            throw BadRequest(where(index) + "« baseVersion » ne peut pas être négatif.");
        auto fields = item.find("fields");
        if (fields != item.end() && !fields->is_null()) {
            if (!fields->is_array())
                throw BadRequest(where(index) + "« fields » doit être une liste de noms.");
            change.fields.emplace();
            for (const auto& field : *fields) {
                if (!field.is_string())
                    throw BadRequest(where(index) + "« fields » doit être une liste de noms.");
                change.fields->push_back(field.get<std::string>());
            }
        }
        return change;
    }

    Json withoutMeta(const Json& row)
    {
        Json out = Json::object();
        for (const auto& [name, value] : row.items())
            if (!kMetaFields.contains(name))
                out[name] = value;
        return out;
    }

    bool sameContent(const Json& a, const Json& b)
    {
        if (a.is_null() || b.is_null())
            return a.is_null() && b.is_null();
        return withoutMeta(a) == withoutMeta(b);
    }

    // The field versions after `before` became `after` at `version`: every field whose value changed, appeared
    // or disappeared is marked with it.
    Json fieldVersionsAfter(Json versions, const Json& before, const Json& after, std::int64_t version)
    {
        auto changed = [&](const std::string& name) {
            bool inBefore = before.is_object() && before.contains(name);
            bool inAfter = after.is_object() && after.contains(name);
            return inBefore != inAfter || (inBefore && before[name] != after[name]);
        };
        for (const Json* side : { &before, &after }) {
            if (!side->is_object())
                continue;
            for (const auto& [name, value] : side->items())
                if (!kMetaFields.contains(name) && changed(name))
                    versions[name] = version;
        }
        return versions;
    }

    StoredRow rowToWrite(
        const Change& change, Json data, std::int64_t version, const Json& fieldVersions, const std::string& deviceId)
    {
        StoredRow row;
        row.table = change.table;
        row.key = change.key;
        if (!data.is_null()) {
            data["version"] = version;
            row.data = data.dump();
        }
        row.version = version;
        row.fieldVersions = fieldVersions.dump();
        row.deviceId = deviceId;
        return row;
    }

    Decision accepted(std::int64_t version) { return { Verdict::Accepted, version, std::nullopt, std::nullopt, {} }; }

    Decision written(std::int64_t version, StoredRow row)
    {
        return { Verdict::Accepted, version, std::move(row), std::nullopt, {} };
    }

    Decision conflict(const Json& remote) { return { Verdict::Conflict, 0, std::nullopt, std::nullopt, remote }; }

    Decision plain(Verdict v) { return { v, 0, std::nullopt, std::nullopt, {} }; }

    // The server's rules for one change against the row it holds. Nothing is lost: a change is written only when
    // it starts from the server's version or touches no field that changed on the server since its base, and
    // every other change comes back as a conflict for a person to settle, with the server's row.
    Decision decide(const Change& change, const std::optional<StoredRow>& current, const std::string& deviceId)
    {
        if (!isSynchronised(change.table))
            return plain(Verdict::Forbidden);
        bool deletion = change.data.is_null();
        // Students are archived, never deleted; money, audit and archived documents are written once.
        if (deletion && (isNoDelete(change.table) || isAppendOnly(change.table)))
            return plain(Verdict::Forbidden);

        if (!current) {
            std::int64_t version = std::max<std::int64_t>(1, change.version);
            Json versions = fieldVersionsAfter(Json::object(), Json(), change.data, version);
            return written(version, rowToWrite(change, change.data, version, versions, deviceId));
        }

        std::int64_t serverVersion = current->version;
        Json stored = current->data ? Json::parse(*current->data) : Json();
        Json versions = Json::parse(current->fieldVersions);

        if (isAppendOnly(change.table) && !stored.is_null())
            return sameContent(stored, change.data) ? accepted(serverVersion) : plain(Verdict::Forbidden);

        // When the only writes since the change's base are this workstation's own, whose answers never reached it
        // (the link broke after the commit), its row holds them and what was changed here since: the change starts
        // from the server's version. Sent again unchanged, it writes nothing. A change from nothing (base 0) can
        // only follow this workstation's own writes when it wrote last (its own row, or its own deletion of a row
        // it makes anew): another's write in between would have made its change a conflict.
        std::int64_t base = change.baseVersion;
        if ((base + 1 == serverVersion || base == 0) && current->deviceId == deviceId) {
            if (!deletion && sameContent(stored, change.data))
                return accepted(serverVersion);
            base = serverVersion;
        }

        // A base above the server's version cannot come from a workstation that pulled from this server (the
        // server was restored from an older copy, or the workstation synchronised elsewhere before): its change
        // is taken as the next version, as if it started from the server's.
        if (deletion) {
            if (stored.is_null())
                return plain(Verdict::Stale);
            if (base < serverVersion)
                return conflict(stored);
            std::int64_t version = serverVersion + 1;
            return written(version, rowToWrite(change, Json(), version, versions, deviceId));
        }
        if (base >= serverVersion) {
            std::int64_t version = serverVersion + 1;
            Json next = fieldVersionsAfter(versions, stored, change.data, version);
            return written(version, rowToWrite(change, change.data, version, next, deviceId));
        }
        if (stored.is_null())
            return conflict(stored);
        if (!change.fields) {
            if (!sameContent(stored, change.data))
                return conflict(stored);
            return accepted(serverVersion);
        }

        // Field by field: a field the server changed since the base may only be sent with the value the server
        // already holds; the others are taken from the change.
        Json merged = stored;
        for (const auto& field : *change.fields) {
            if (kMetaFields.contains(field))
                continue;
            bool sent = change.data.contains(field);
            bool held = stored.contains(field);
            bool changedOnServer = versions.value(field, std::int64_t(0)) > base;
            if (changedOnServer && (sent != held || (sent && change.data[field] != stored[field])))
                return conflict(stored);
            if (sent)
                merged[field] = change.data[field];
            else
                merged.erase(field);
        }
        Decision decision;
        if (sameContent(merged, stored)) {
            decision = accepted(serverVersion);
        } else {
            for (const auto& meta : { "updatedAt", "updatedBy", "deviceId" })
                if (change.data.contains(meta))
                    merged[meta] = change.data[meta];
            std::int64_t version = serverVersion + 1;
            Json next = fieldVersionsAfter(versions, stored, merged, version);
            merged["version"] = version;
            decision = written(version, rowToWrite(change, merged, version, next, deviceId));
        }
        // The workstation sent its whole row: when the server's differs (fields changed by others), it is sent
        // back so the workstation ends with the same row as the server.
        if (!sameContent(merged, change.data))
            decision.merged = merged;
        return decision;
    }

    Json rowRef(const Change& change) { return { { "table", change.table }, { "key", change.key } }; }

}

SyncService::SyncService(ServerStore& store, ChangeSignal& signal, const Clock& clock)
    : m_store(store)
    , m_signal(signal)
    , m_clock(clock)
{
}

std::string SyncService::serverTime() const { return instantFromMs(m_clock.realNowMs()); }

Json SyncService::hello(const School& school)
{
    std::int64_t records = 0;
    m_store.read(school.id, [&](SchoolRows& rows) { records = rows.countAfter(0, {}); });
    return { { "name", school.name }, { "records", records } };
}

// Every change is answered in exactly one of accepted, stale, forbidden or conflicts; merged only adds the
// server's row to an acceptance. The whole push is one transaction: either all its decisions are stored or none.
Json SyncService::push(const School& school, const Json& body)
{
    if (!body.is_object())
        throw BadRequest("le corps doit être un objet JSON.");
    auto device = body.find("deviceId");
    if (device == body.end() || !device->is_string() || device->get_ref<const std::string&>().empty())
        throw BadRequest("« deviceId » doit être un texte non vide.");
    auto list = body.find("changes");
    if (list == body.end() || !list->is_array())
        throw BadRequest("« changes » doit être une liste.");
    std::vector<Change> changes;
    for (std::size_t i = 0; i < list->size(); ++i)
        changes.push_back(parseChange((*list)[i], i));
    std::string deviceId = device->get<std::string>();

    Json answer { { "serverTime", serverTime() }, { "accepted", Json::array() }, { "stale", Json::array() },
        { "forbidden", Json::array() }, { "merged", Json::array() }, { "conflicts", Json::array() } };
    bool wrote = false;
    m_store.write(school.id, [&](SchoolRows& rows) {
        for (const auto& change : changes) {
            std::optional<StoredRow> current;
            if (isSynchronised(change.table))
                current = rows.find(change.table, change.key);
            Decision decision = decide(change, current, deviceId);
            Json item = rowRef(change);
            switch (decision.verdict) {
            case Verdict::Accepted:
                if (decision.write) {
                    rows.write(*decision.write);
                    wrote = true;
                }
                if (decision.merged)
                    answer["merged"].push_back(
                        { { "table", change.table }, { "key", change.key }, { "data", *decision.merged } });
                item["version"] = decision.version;
                answer["accepted"].push_back(std::move(item));
                break;
            case Verdict::Stale:
            case Verdict::Forbidden:
                // The server's row (null when it has none) goes back with the verdict: the workstation returns
                // to it rather than keep a change the server will never hold.
                if (isSynchronised(change.table))
                    item["remote"] = current && current->data ? Json::parse(*current->data) : Json();
                answer[decision.verdict == Verdict::Stale ? "stale" : "forbidden"].push_back(std::move(item));
                break;
            case Verdict::Conflict:
                item["remote"] = decision.remote;
                // The server's version, which a deleted row's null does not carry: keeping the workstation's
                // side starts from it.
                item["version"] = current ? current->version : 0;
                answer["conflicts"].push_back(std::move(item));
                break;
            }
        }
    });
    if (wrote)
        m_signal.notify(school.id);
    return answer;
}

// Rows come in cursor order, so the cursor of a page covers every row before it. Rows last written by the
// asking workstation are passed over when it does not want them, but the cursor still moves past them.
std::string SyncService::pull(const School& school, const PullRequest& request)
{
    std::size_t bound = std::clamp(request.maxBytes, kMinPageBytes, kMaxPageBytes);
    std::string skip = request.includeOwn ? std::string() : request.deviceId;
    std::string changes;
    std::int64_t cursor = request.since;
    std::int64_t remaining = 0;
    m_store.read(school.id, [&](SchoolRows& rows) {
        std::size_t size = kPageEnvelopeBytes;
        bool full = false;
        while (!full) {
            auto batch = rows.after(cursor, kScanBatch);
            for (const auto& row : batch) {
                if (!skip.empty() && row.deviceId == skip) {
                    cursor = row.cursor;
                    continue;
                }
                std::string entry = "{\"table\":" + Json(row.table).dump() + ",\"key\":" + Json(row.key).dump()
                    + ",\"data\":" + (row.data ? *row.data : std::string("null")) + "}";
                std::size_t added = entry.size() + (changes.empty() ? 0 : 1);
                // Always at least one row, however large, so a page never comes back empty while rows wait.
                if (!changes.empty() && size + added > bound) {
                    full = true;
                    break;
                }
                if (!changes.empty())
                    changes += ',';
                changes += entry;
                size += added;
                cursor = row.cursor;
            }
            if (batch.size() < static_cast<std::size_t>(kScanBatch))
                break;
        }
        remaining = rows.countAfter(cursor, skip);
    });
    return "{\"serverTime\":" + Json(serverTime()).dump() + ",\"changes\":[" + changes
        + "],\"cursor\":" + std::to_string(cursor) + ",\"more\":" + (remaining > 0 ? "true" : "false")
        + ",\"remaining\":" + std::to_string(remaining) + "}";
}

bool SyncService::newerElsewhere(const School& school, std::int64_t since, const std::string& deviceId)
{
    bool found = false;
    m_store.read(school.id, [&](SchoolRows& rows) { found = rows.anyAfter(since, deviceId); });
    return found;
}

}
