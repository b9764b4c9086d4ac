#pragma once

// The school server's storage: schools and the synchronised rows of each school. Two backends give the same
// answers: SQLite (one file, nothing to install) and PostgreSQL (several server instances on one database).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moranda::server {

struct School {
    std::string id;
    std::string name;
    // SHA-256 of the school key, lower-case hexadecimal; the key itself is never stored.
    std::string keyHash;
};

// One synchronised row as the server keeps it. A deleted row stays as a mark (no data) so that pulls carry the
// deletion to the other workstations.
struct StoredRow {
    std::string table;
    std::string key;
    // The row's JSON text, or none when the row is deleted.
    std::optional<std::string> data;
    std::int64_t version = 0;
    // JSON object text: for each field, the version at which its value last changed.
    std::string fieldVersions = "{}";
    // The workstation that wrote the row last.
    std::string deviceId;
    // Position of the row's last write in the school's sequence of writes.
    std::int64_t cursor = 0;
};

// Reads and writes of one school inside one database transaction.
class SchoolRows {
public:
    virtual ~SchoolRows() = default;
    virtual std::optional<StoredRow> find(const std::string& table, const std::string& key) = 0;
    // Rows whose cursor is above `cursor`, in cursor order, at most `limit`.
    virtual std::vector<StoredRow> after(std::int64_t cursor, int limit) = 0;
    // Rows whose cursor is above `cursor`, leaving out those last written by `skipDevice` unless it is empty.
    virtual std::int64_t countAfter(std::int64_t cursor, const std::string& skipDevice) = 0;
    virtual bool anyAfter(std::int64_t cursor, const std::string& skipDevice) = 0;
    // Inserts or replaces the row and gives it the school's next cursor (the row's own `cursor` is ignored).
    // Only inside `ServerStore::write`.
    virtual void write(const StoredRow& row) = 0;
};

class ServerStore {
public:
    virtual ~ServerStore() = default;

    virtual void addSchool(const School& school) = 0;
    virtual std::vector<School> schools() = 0;
    virtual std::optional<School> schoolByKeyHash(const std::string& keyHash) = 0;

    // Runs `work` in one read transaction: every read sees the same committed state.
    virtual void read(const std::string& schoolId, const std::function<void(SchoolRows&)>& work) = 0;
    // Runs `work` in one write transaction, committed when it returns and rolled back when it throws. Writes of
    // one school are serialised, so the order of cursors is the order of commits.
    virtual void write(const std::string& schoolId, const std::function<void(SchoolRows&)>& work) = 0;

    // Calls `wake` with a school id whenever another server instance has committed rows of that school, or
    // with an empty id when such news may have been missed. Backends shared by no other instance never call it.
    virtual void listen(std::function<void(const std::string& schoolId)> wake) { (void)wake; }
    // Stops listening; called before the store goes.
    virtual void stopListening() { }
};

// The PostgreSQL store when `databaseUrl` is given, else the SQLite file moranda-server.sqlite in `dataDir`.
// Creates or upgrades the schema.
std::unique_ptr<ServerStore> openStore(const std::filesystem::path& dataDir, const std::string& databaseUrl);

}
