/*
 * Sends every change to a synchronised table through one transaction. The store's write guards
 * check the keys, the stored rows are read, and the new rows are stamped and written. Each row
 * then gets an outbox entry and the audit rows follow, each audit row queued in turn. An outbox
 * entry keeps the row's previous version and, for an update, the changed field names from
 * changedFields; a null list stands for a whole-record change such as a creation or deletion. The
 * store's fault hook is called at named stages between these writes, before the commit.
 */
#include "core/write_path.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/schema.h"
#include "core/store.h"

#include <set>

namespace moranda {

namespace {

    // Every save rewrites these stamps, so changedFields skips them; otherwise each field list
    // would name them.
    const std::set<std::string> kMetaFields { "updatedAt", "updatedBy", "deviceId", "version" };

    // Does nothing unless the store has a hook set; otherwise it passes the stage just written.
    void fault(Store& store, std::string_view stage)
    {
        if (store.faultHook)
            store.faultHook(stage);
    }

    // Unlike the `at` stamp from nowInstant, this reads the real clock and adds the store's offset
    // to the server's clock.
    std::string editedAt(Store& store)
    {
        return instantFromMs(store.clock().realNowMs() + store.serverClockOffset());
    }

    // At most one outbox entry per record: a later change merges into the waiting one, keeping its place and
    // the version the record had before the first unsent change.
    // A record written for the first time under a fresh id (an audit entry) has no waiting entry to look for.
    void queueOutbox(Context& ctx, Tx& tx, const std::string& table, const std::string& key,
        std::int64_t baseVersion, const std::string& at, const Json& fields, bool freshKey = false)
    {
        // A fresh key skips the lookup, so each audit id always gets a new entry.
        auto waiting = freshKey ? std::vector<Json> {} : tx.whereTuple("outbox", { "table", "key" }, { table, key });
        if (!waiting.empty()) {
            // Only the first waiting entry is rewritten, and its baseVersion is left untouched.
            Json entry = waiting.front();
            // A change made here after a restore is sent as any other, whatever the server holds.
            entry.erase("restored");
            entry["at"] = at;
            entry["editedAt"] = editedAt(ctx.store);
            entry["by"] = ctx.actor.id;
            // A null or missing list means the whole record, and it stays whole after a merge.
            // Waiting ["name"] with new ["name","class"] gives ["name","class"]. Waiting null with
            // new ["name"] stays null.
            const Json& previous = entry.contains("fields") ? entry["fields"] : Json();
            if (previous.is_null() || fields.is_null()) {
                entry["fields"] = nullptr;
            } else {
                Json merged = previous;
                // Keeps the earlier order and appends only names not yet listed.
                for (const auto& field : fields)
                    if (std::find(merged.begin(), merged.end(), field) == merged.end())
                        merged.push_back(field);
                entry["fields"] = merged;
            }
            tx.put("outbox", entry);
            return;
        }
        // No waiting entry: a new one whose baseVersion is the version before this change.
        tx.put("outbox",
            Json { { "table", table }, { "key", key }, { "at", at }, { "baseVersion", baseVersion },
                { "fields", fields }, { "editedAt", editedAt(ctx.store) }, { "by", ctx.actor.id } });
    }

    // Audit rows bypass saveRecords: they are stamped here at version 1 under a fresh id, put
    // directly, then queued with a null field list and base version 0.
    void addAudit(Context& ctx, Tx& tx, const AuditDescription& audit, const std::string& at)
    {
        Workstation ws = ctx.store.workstation();
        Json entry { { "id", newUuid(ctx.store.random()) }, { "at", at }, { "userId", ctx.actor.id },
            { "userName", ctx.actor.name }, { "action", audit.action }, { "entity", audit.entity },
            { "entityId", audit.entityId }, { "summary", audit.summary }, { "updatedAt", at },
            { "updatedBy", ctx.actor.id }, { "deviceId", ws.deviceId }, { "version", 1 } };
        // `before` and `after` are stored as serialised JSON text, not nested objects.
        if (audit.before)
            entry["before"] = audit.before->dump();
        if (audit.after)
            entry["after"] = audit.after->dump();
        if (!audit.notifyUserId.empty())
            entry["notifyUserId"] = audit.notifyUserId;
        // The poste code is written only when the workstation has one.
        if (!ws.posteCode.empty())
            entry["poste"] = ws.posteCode;
        tx.put("audit", entry);
        fault(ctx.store, "audit");
        queueOutbox(ctx, tx, "audit", entry["id"].get<std::string>(), 0, at, nullptr, true);
    }

    // Gives 0 for a missing row or a missing or non-numeric version, so a first save gets version
    // 1.
    std::int64_t versionOf(const std::optional<Json>& stored)
    {
        if (!stored || !stored->contains("version") || !(*stored)["version"].is_number())
            return 0;
        return (*stored)["version"].get<std::int64_t>();
    }

    void requireTable(const std::string& table)
    {
        // Rejects unknown tables and tables not marked synchronised before any guard runs or
        // transaction opens.
        if (!isKnownTable(table) || !tableDef(table).synchronised)
            throw std::invalid_argument("le chemin d'écriture ne sert que les tables synchronisées : " + table);
    }

}

// Takes the stored names first, then names only the new record has, so removed and added fields
// both count. Example: stored {name:"A", version:3} against {name:"B", class:"6e", version:4}
// gives ["name","class"].
Json changedFields(const Json& stored, const Json& record)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : stored.items())
        names.push_back(name);
    for (const auto& [name, value] : record.items())
        if (!stored.contains(name))
            names.push_back(name);
    Json out = Json::array();
    for (const auto& name : names) {
        if (kMetaFields.contains(name))
            continue;
        // A missing field reads as null, so an explicit null and an absent field compare equal.
        const Json& a = stored.contains(name) ? stored[name] : Json();
        const Json& b = record.contains(name) ? record[name] : Json();
        // Binary values are compared directly; all others by their serialised text.
        bool differ = a.is_binary() || b.is_binary() ? a != b : a.dump() != b.dump();
        if (differ)
            out.push_back(name);
    }
    return out;
}

std::vector<Json> saveRecords(Context& ctx, const std::string& table, const std::vector<Json>& records,
    const std::vector<AuditDescription>& audits)
{
    // The guards run on all keys before the transaction opens.
    requireTable(table);
    std::vector<std::string> ids;
    for (const auto& record : records)
        ids.push_back(Tx::keyOf(table, record));
    ctx.store.runWriteGuards(table, ids);

    // One timestamp serves every record, outbox entry and audit row of the call.
    std::string at = ctx.store.clock().nowInstant();
    Workstation ws = ctx.store.workstation();
    Tx tx(ctx.store);
    tx.markLocal();
    std::vector<std::optional<Json>> stored;
    for (const auto& id : ids)
        stored.push_back(tx.get(table, id));

    std::vector<Json> stamped;
    // Every record is checked and stamped before any is put, so an append-only refusal on the last
    // record stops the call before the first write.
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Append-only tables accept new rows but refuse any key already stored.
        if (stored[i] && isAppendOnly(table))
            throw StateError("La table « " + table + " » est en ajout seul : modification refusée.");
        Json record = records[i];
        record["updatedAt"] = at;
        record["updatedBy"] = ctx.actor.id;
        record["deviceId"] = ws.deviceId;
        record["version"] = versionOf(stored[i]) + 1;
        stamped.push_back(std::move(record));
    }
    for (const auto& record : stamped)
        tx.put(table, record);
    fault(ctx.store, "record");
    // A record with no stored row gets a null field list, meaning a creation.
    for (std::size_t i = 0; i < stamped.size(); ++i)
        queueOutbox(ctx, tx, table, ids[i], versionOf(stored[i]), at,
            stored[i] ? changedFields(*stored[i], stamped[i]) : Json());
    fault(ctx.store, "outbox");
    for (const auto& audit : audits)
        addAudit(ctx, tx, audit, at);
    tx.commit();
    return stamped;
}

Json saveRecord(Context& ctx, const std::string& table, const Json& record,
    const std::vector<AuditDescription>& audits)
{
    // Wraps the single record in a list and returns the only stamped result.
    return std::move(saveRecords(ctx, table, { record }, audits).front());
}

Json updateRecord(Context& ctx, const std::string& table, const std::string& id, const Json& patch,
    const std::vector<AuditDescription>& audits)
{
    // The read runs in its own transaction, and saveRecord joins it, so the read and the save
    // commit together.
    Tx tx(ctx.store);
    auto stored = tx.get(table, id);
    if (!stored)
        throw NotFoundError("Enregistrement introuvable (" + table + " " + id + ").");
    Json merged = *stored;
    for (const auto& [name, value] : patch.items()) {
        // A null in the patch erases the field. {"phone": null} removes phone, and changedFields
        // then lists phone because the stored side still has it.
        if (value.is_null())
            merged.erase(name);
        else
            merged[name] = value;
    }
    Json saved = saveRecord(ctx, table, merged, audits);
    tx.commit();
    return saved;
}

void deleteRecord(Context& ctx, const std::string& table, const std::string& id,
    const std::vector<AuditDescription>& audits)
{
    // Checks run in order: synchronised table, append-only, no-delete, then the write guards.
    requireTable(table);
    if (isAppendOnly(table))
        throw StateError("La table « " + table + " » est en ajout seul : suppression refusée.");
    if (isNoDelete(table))
        throw StateError(
            "Un élève ne se supprime pas : archivez sa fiche (motif « Fiche créée par erreur » si besoin).");
    ctx.store.runWriteGuards(table, { id });

    std::string at = ctx.store.clock().nowInstant();
    Tx tx(ctx.store);
    tx.markLocal();
    // Reading before erasing lets the outbox carry the deleted row's version. An id that is not
    // stored still queues an entry, with base version 0.
    auto stored = tx.get(table, id);
    tx.erase(table, id);
    fault(ctx.store, "record");
    // A null field list marks the whole record.
    queueOutbox(ctx, tx, table, id, versionOf(stored), at, nullptr);
    fault(ctx.store, "outbox");
    for (const auto& audit : audits)
        addAudit(ctx, tx, audit, at);
    tx.commit();
}

// Writes one audit row in its own transaction, with no record write and no table check.
void writeAudit(Context& ctx, const AuditDescription& audit)
{
    std::string at = ctx.store.clock().nowInstant();
    Tx tx(ctx.store);
    tx.markLocal();
    addAudit(ctx, tx, audit, at);
    tx.commit();
}

}
