#pragma once

#include "core/json.h"

#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Store;

// The user on whose behalf an operation runs; `system` while nobody is logged in.
struct Actor {
    std::string id = "system";
    std::string name = "Système";
    std::string role;
};

// What an operation needs: the open school's store (with its clock, randomness and workstation) and the
// acting user.
struct Context {
    Store& store;
    Actor actor;
};

// The description of one audit entry; `before` and `after` are stored as JSON text.
struct AuditDescription {
    std::string action;
    std::string entity;
    std::string entityId;
    std::string summary;
    std::optional<Json> before;
    std::optional<Json> after;
    std::string notifyUserId;
};

// The one write path of synchronised tables. Each call runs in one transaction (joining the caller's when
// there is one) that stamps the records' metadata, writes them, queues them in the outbox for the school
// server and writes the audit entries; the cloud outbox is fed by the store in the same transaction.
// Nothing is written when any step fails.
std::vector<Json> saveRecords(Context& ctx, const std::string& table, const std::vector<Json>& records,
    const std::vector<AuditDescription>& audits = {});
Json saveRecord(Context& ctx, const std::string& table, const Json& record,
    const std::vector<AuditDescription>& audits = {});
// Merges the patch field by field over the stored record (a null value removes the field) and saves it.
Json updateRecord(Context& ctx, const std::string& table, const std::string& id, const Json& patch,
    const std::vector<AuditDescription>& audits = {});
void deleteRecord(Context& ctx, const std::string& table, const std::string& id,
    const std::vector<AuditDescription>& audits = {});
void writeAudit(Context& ctx, const AuditDescription& audit);

// The fields whose values differ between two versions of a record, metadata left out.
Json changedFields(const Json& stored, const Json& record);

}
