#pragma once

#include "core/json.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace moranda {

class AppClock;
class Random;
namespace sql {
    class Database;
    class Statement;
}

// What a committed transaction changed: the names of its tables, and whether it holds changes made on this
// workstation (the write path) rather than only rows received from elsewhere.
struct ChangeEvent {
    std::set<std::string> tables;
    bool local = false;
};

// A condition on one field of the stored records.
struct Condition {
    enum class Op { Eq, Lt, Le, Gt, Ge, Prefix, In, AnyPrefix, NotNull };
    std::string field;
    Op op = Op::Eq;
    Json value;
};

// A read of one table: conditions joined by AND, an order and a page.
struct Query {
    std::string table;
    std::vector<Condition> where;
    std::string orderBy;
    bool descending = false;
    std::int64_t limit = -1;
    std::int64_t offset = 0;

    Query& eq(std::string field, Json value);
    Query& between(std::string field, Json low, Json high);
    Query& prefix(std::string field, std::string start);
    Query& order(std::string field, bool desc = false);
    Query& page(std::int64_t size, std::int64_t skip);
};

// The chosen fields of one record visited by Reader::scan, as stored: a text, an integer, or nothing.
class FieldRow {
public:
    bool has(int field) const;
    std::string text(int field) const;
    std::int64_t integer(int field) const;

private:
    friend class Reader;
    explicit FieldRow(const sql::Statement& statement)
        : m_statement(statement)
    {
    }
    const sql::Statement& m_statement;
};

// The reads every scope offers; the records are the stored JSON documents with their binary fields.
class Reader {
public:
    virtual ~Reader() = default;

    std::optional<Json> get(std::string_view table, const std::string& key);
    std::vector<Json> all(std::string_view table);
    std::vector<Json> where(std::string_view table, const std::string& field, const Json& value);
    // Compound index lookup: records whose fields equal the tuple.
    std::vector<Json> whereTuple(std::string_view table, const std::vector<std::string>& fields,
        const std::vector<Json>& values);
    std::vector<Json> select(const Query& query);
    std::int64_t count(const Query& query);
    std::int64_t count(std::string_view table);
    // One field of the records the query selects, as text, without reading the documents (from the index when
    // the field has one); records without the field are left out.
    std::vector<std::string> texts(const Query& query, const std::string& field);
    // The chosen fields of the records the query selects, in no particular order, without decoding the
    // documents (from the index when a field has one): for large reads that need a few fields of many records.
    void scan(const Query& query, const std::vector<std::string>& fields, const std::function<void(const FieldRow&)>& visit);

protected:
    virtual sql::Database& db() = 0;
};

class Store;

// A read-write transaction. It begins, or joins the one this thread already holds; only the outermost
// commits, and a joined scope that ends without commit() makes the whole transaction fail. Change
// notifications leave after the outermost commit.
class Tx final : public Reader {
public:
    explicit Tx(Store& store);
    ~Tx() override;
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    void commit();
    // Writes of this transaction are not recorded in the cloud outbox (data that came from the cloud copy).
    void markNoCloud();
    // The transaction holds changes made on this workstation through the write path.
    void markLocal();
    Store& store() { return m_store; }

    // The store's lower entry: writes the document as given (no stamping), records the change in the cloud
    // outbox when the table is followed by it. Returns the record's key (the assigned sequence number for
    // `outbox`).
    std::string put(std::string_view table, const Json& record);
    // Deletes one record; true when it existed.
    bool erase(std::string_view table, const std::string& key);
    // Key of a record as stored in its table.
    static std::string keyOf(std::string_view table, const Json& record);

protected:
    sql::Database& db() override;

private:
    // Notes the table for the change bus and, for a table the cloud copy follows, writes its cloud outbox
    // entry in this same transaction.
    void recordChange(const std::string& table, const std::string& key, const char* op);

    Store& m_store;
    bool m_outermost = false;
    bool m_committed = false;
};

// A read-only snapshot on a connection of its own, so long reads never hold the writer. On the thread that
// holds the write transaction it reads through that transaction instead.
class ReadTx final : public Reader {
public:
    explicit ReadTx(Store& store);
    ~ReadTx() override;
    ReadTx(const ReadTx&) = delete;
    ReadTx& operator=(const ReadTx&) = delete;

protected:
    sql::Database& db() override;

private:
    Store& m_store;
    std::unique_ptr<sql::Database> m_lease;
    sql::Database* m_db = nullptr;
};

// The workstation identity and offsets the write path stamps on records.
struct Workstation {
    std::string deviceId = "unknown";
    std::string posteCode;
};

// One school's database: opened at the current schema version (older files upgraded in one transaction),
// WAL with full synchronisation so a reported commit survives a power loss.
class Store {
public:
    Store(const std::string& path, AppClock& clock, Random& random);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& path() const { return m_path; }
    AppClock& clock() { return m_clock; }
    Random& random() { return m_random; }
    int schemaVersion();

    using Unsubscribe = std::function<void()>;
    Unsubscribe onChange(std::function<void(const ChangeEvent&)> listener);
    Unsubscribe onCloudOutboxChange(std::function<void()> listener);

    Workstation workstation() const;
    void setWorkstation(Workstation workstation);
    std::int64_t serverClockOffset() const { return m_serverOffset.load(); }
    void setServerClockOffset(std::int64_t ms) { m_serverOffset.store(ms); }

    // Write guards are called before every write of the write path with the table and the ids written; a
    // guard refuses by raising a UserError. Registering under an existing name replaces; an empty guard removes.
    using WriteGuard = std::function<void(std::string_view table, const std::vector<std::string>& ids)>;
    void setWriteGuard(const std::string& name, WriteGuard guard);
    void runWriteGuards(std::string_view table, const std::vector<std::string>& ids);

    // Caps the database file at its current size plus `extraPages` pages: a full disk, for tests.
    void limitFileGrowth(std::int64_t extraPages);

    // For tests of the write path's atomicity: called at named points inside a transaction, may throw.
    std::function<void(std::string_view stage)> faultHook;

private:
    friend class Tx;
    friend class ReadTx;

    struct TxState {
        int depth = 0;
        bool failed = false;
        bool noCloud = false;
        bool local = false;
        bool cloudWritten = false;
        std::set<std::string> tables;
    };

    void openWriter();
    std::unique_ptr<sql::Database> openReader();
    bool ownedByThisThread() const;
    void notify(const TxState& state);

    std::string m_path;
    AppClock& m_clock;
    Random& m_random;
    std::unique_ptr<sql::Database> m_writer;
    std::mutex m_writeMutex;
    std::atomic<std::thread::id> m_owner;
    TxState m_tx;

    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<sql::Database>> m_readers;

    mutable std::mutex m_listenersMutex;
    int m_nextListener = 0;
    std::map<int, std::function<void(const ChangeEvent&)>> m_changeListeners;
    std::map<int, std::function<void()>> m_cloudListeners;
    std::map<std::string, WriteGuard> m_guards;
    Workstation m_workstation;
    std::atomic<std::int64_t> m_serverOffset { 0 };
};

}
