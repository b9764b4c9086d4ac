/*
 * Stores JSON documents in SQLite. Each table keeps the JSON text in a doc column under a text id,
 * a compound id or an integer seq, and moves binary fields into bin_ columns. Reader turns a Query
 * into SELECT text through buildWhere and fieldExpr, using generated columns or side tables where
 * the table's indexes provide them. Writes go through Tx on the single writer connection, held
 * with a mutex and an owner thread id; nested Tx only adjust a depth counter. The outermost commit
 * releases the writer and passes the touched tables to notify. ReadTx borrows a pooled query-only
 * connection in its own transaction, or the writer when the thread already holds it.
 */
#include "core/store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/primary_key.h"
#include "core/random.h"
#include "core/schema.h"
#include "core/sqlite.h"

#include <sqlite3.h>

#include <filesystem>

namespace moranda {

namespace {

    constexpr const char* kFullMessage = "Espace disque insuffisant : la modification n'a pas été enregistrée.";

    // Only letters, digits and underscores pass, because field names are pasted into SQL text and
    // into a JSON path; an empty name is refused. The unsigned char cast keeps isalnum defined for
    // bytes above 127.
    bool isIdentifier(std::string_view field)
    {
        if (field.empty())
            return false;
        for (char c : field)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
                return false;
        return true;
    }

    // The SQL expression of a field: its generated column when an index made one, else a JSON extraction.
    std::string fieldExpr(const TableDef& table, const std::string& field)
    {
        if (!isIdentifier(field))
            throw std::invalid_argument("nom de champ invalide : " + field);
        // Text and compound tables keep their key in the id column. In sequence tables seq is the
        // real column and a field named id is read from the JSON.
        if (field == "id" && table.keyKind != KeyKind::Sequence)
            return "id";
        if (field == "seq" && table.keyKind == KeyKind::Sequence)
            return "seq";
        // Only indexes whose until is 0 and that are not multi-valued give a column named after
        // the field; multi-valued fields are handled in buildWhere.
        for (const auto& index : table.indexes)
            if (index.until == 0 && !index.multiValued())
                for (const auto& f : index.fields())
                    if (f == field)
                        return sql::quote(field);
        // For example, the field name becomes json_extract(doc, '$.name'). isIdentifier keeps
        // quotes and dots out of the path.
        return "json_extract(doc, '$." + field + "')";
    }

    void bindJson(sql::Statement& st, int index, const Json& value)
    {
        // Booleans bind as 1 or 0, and arrays or objects bind as their JSON text, matching what
        // json_extract returns for them.
        if (value.is_string())
            st.bind(index, value.get_ref<const std::string&>());
        else if (value.is_boolean())
            st.bind(index, static_cast<std::int64_t>(value.get<bool>() ? 1 : 0));
        else if (value.is_number_integer() || value.is_number_unsigned())
            st.bind(index, value.get<std::int64_t>());
        else if (value.is_number_float())
            st.bind(index, value.get<double>());
        else if (value.is_null())
            st.bind(index, sql::Null {});
        else
            st.bind(index, value.dump());
    }

    std::string selectColumns(const TableDef& table)
    {
        // The fixed column order that readRow expects: the key at 0, doc at 1, then one bin_
        // column per binary field in definition order.
        std::string columns = table.keyKind == KeyKind::Sequence ? "seq, doc" : "id, doc";
        for (const auto& field : table.binaryFields)
            columns += ", " + sql::quote("bin_" + field);
        return columns;
    }

    Json readRow(const TableDef& table, sql::Statement& st)
    {
        // seq is added back because put strips it from the stored text; the id of other tables
        // stays inside doc.
        Json doc = Json::parse(st.text(1));
        if (table.keyKind == KeyKind::Sequence)
            doc["seq"] = st.integer(0);
        int column = 2;
        for (const auto& field : table.binaryFields) {
            // A NULL binary column leaves the field absent rather than setting it to null.
            if (!st.isNull(column))
                doc[field] = Json::binary(st.blob(column));
            ++column;
        }
        return doc;
    }

    [[noreturn]] void rethrowStorage(const sql::Error& e)
    {
        // Only SQLITE_FULL becomes the disk-space StorageError. The bare throw rethrows the
        // original sql::Error, which works because every caller invokes this from inside its catch
        // block.
        if (e.code() == SQLITE_FULL)
            throw StorageError(kFullMessage);
        throw;
    }

}

Query& Query::eq(std::string field, Json value)
{
    where.push_back({ std::move(field), Condition::Op::Eq, std::move(value) });
    return *this;
}

Query& Query::between(std::string field, Json low, Json high)
{
    // A null bound leaves that side open: between(f, null, 10) adds only f <= 10.
    if (!low.is_null())
        where.push_back({ field, Condition::Op::Ge, std::move(low) });
    if (!high.is_null())
        where.push_back({ std::move(field), Condition::Op::Le, std::move(high) });
    return *this;
}

Query& Query::prefix(std::string field, std::string start)
{
    where.push_back({ std::move(field), Condition::Op::Prefix, std::move(start) });
    return *this;
}

Query& Query::order(std::string field, bool desc)
{
    orderBy = std::move(field);
    descending = desc;
    return *this;
}

Query& Query::page(std::int64_t size, std::int64_t skip)
{
    limit = size;
    offset = skip;
    return *this;
}

std::optional<Json> Reader::get(std::string_view table, const std::string& key)
{
    const auto& def = tableDef(table);
    std::string keyColumn = def.keyKind == KeyKind::Sequence ? "seq" : "id";
    auto st = db().prepare("SELECT " + selectColumns(def) + " FROM " + sql::quote(def.name) + " WHERE " + keyColumn
        + " = ?");
    // Sequence keys arrive as text; std::stoll throws on a key that does not start with a number.
    if (def.keyKind == KeyKind::Sequence)
        st.bind(1, static_cast<std::int64_t>(std::stoll(key)));
    else
        st.bind(1, key);
    if (!st.step())
        return std::nullopt;
    return readRow(def, st);
}

// An empty Query selects every row in key order.
std::vector<Json> Reader::all(std::string_view table) { return select(Query { std::string(table) }); }

std::vector<Json> Reader::where(std::string_view table, const std::string& field, const Json& value)
{
    Query q { std::string(table) };
    q.eq(field, value);
    return select(q);
}

std::vector<Json> Reader::whereTuple(std::string_view table, const std::vector<std::string>& fields,
    const std::vector<Json>& values)
{
    Query q { std::string(table) };
    // Fields or values without a partner at the same position are ignored.
    for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i)
        q.eq(fields[i], values[i]);
    return select(q);
}

namespace {

    std::string buildWhere(const TableDef& def, const Query& query, std::vector<Json>& binds)
    {
        std::string clause;
        for (const auto& c : query.where) {
            std::string part;
            bool multi = false;
            // A field counts as multi-valued when it is the first field of a multi-valued index
            // whose until is 0.
            for (const auto& index : def.indexes)
                if (index.until == 0 && index.multiValued() && index.fields().front() == c.field)
                    multi = true;
            if (multi && c.op == Condition::Op::Eq) {
                // Equality on a multi-valued field matches a record when its side table lists the
                // value. Other operators on such a field fall through to fieldExpr below.
                part = "id IN (SELECT id FROM " + sql::quote(sideTableName(def.name, c.field)) + " WHERE value = ?)";
                binds.push_back(c.value);
            } else {
                std::string expr = fieldExpr(def, c.field);
                switch (c.op) {
                case Condition::Op::Eq:
                    part = expr + " = ?";
                    // Booleans become 1 or 0, as json_extract yields for true and false.
                    binds.push_back(c.value.is_boolean() ? Json(c.value.get<bool>() ? 1 : 0) : c.value);
                    break;
                case Condition::Op::Lt:
                    part = expr + " < ?";
                    binds.push_back(c.value);
                    break;
                case Condition::Op::Le:
                    part = expr + " <= ?";
                    binds.push_back(c.value);
                    break;
                case Condition::Op::Gt:
                    part = expr + " > ?";
                    binds.push_back(c.value);
                    break;
                case Condition::Op::Ge:
                    part = expr + " >= ?";
                    binds.push_back(c.value);
                    break;
                case Condition::Op::Prefix:
                    // A range on the index: every text that starts with the prefix sorts between these bounds.
                    part = "(" + expr + " >= ? AND " + expr + " < ?)";
                    binds.push_back(c.value);
                    // The upper bound is the prefix followed by a fixed four-byte sequence. The
                    // value must be a string, or get throws.
                    binds.push_back(c.value.get<std::string>() + "\xF4\x8F\xBF\xBF");
                    break;
                case Condition::Op::In:
                    // One statement whatever the number of values: written as a chain of alternatives, a list of
                    // a thousand keys made a statement of its own for each length, slow to prepare and kept by
                    // every connection.
                    if (c.value.empty()) {
                        // An empty list matches nothing: the condition is the constant 0.
                        part = "0";
                    } else {
                        part = expr + " IN (SELECT value FROM json_each(?))";
                        // The whole list binds as one JSON array text, for example ["a","b"],
                        // which json_each expands into rows.
                        binds.push_back(c.value.dump());
                    }
                    break;
                case Condition::Op::AnyPrefix: {
                    std::string alternatives;
                    for (const auto& v : c.value) {
                        alternatives += alternatives.empty() ? "" : " OR ";
                        alternatives += "(" + expr + " >= ? AND " + expr + " < ?)";
                        binds.push_back(v);
                        binds.push_back(v.get<std::string>() + "\xF4\x8F\xBF\xBF");
                    }
                    // With no prefixes the condition is false, as with an empty In.
                    part = alternatives.empty() ? "0" : "(" + alternatives + ")";
                    break;
                }
                case Condition::Op::NotNull:
                    part = expr + " IS NOT NULL";
                    break;
                }
            }
            // Conditions are always joined with AND, in the order they were added.
            clause += (clause.empty() ? " WHERE " : " AND ") + part;
        }
        return clause;
    }

}

std::vector<Json> Reader::select(const Query& query)
{
    const auto& def = tableDef(query.table);
    std::vector<Json> binds;
    std::string text = "SELECT " + selectColumns(def) + " FROM " + sql::quote(def.name) + buildWhere(def, query, binds);
    std::string keyColumn = def.keyKind == KeyKind::Sequence ? "seq" : "id";
    if (!query.orderBy.empty())
        text += " ORDER BY " + fieldExpr(def, query.orderBy) + (query.descending ? " DESC" : "") + ", " + keyColumn
            + (query.descending ? " DESC" : "");
    else
        text += " ORDER BY " + keyColumn;
    // A negative limit alone adds nothing. An offset alone is still written with the limit as
    // given, for example LIMIT -1 OFFSET 20, which SQLite reads as no upper bound.
    if (query.limit >= 0 || query.offset > 0)
        text += " LIMIT " + std::to_string(query.limit) + " OFFSET " + std::to_string(query.offset);
    // Each distinct SQL text becomes one cached statement on the connection, which is why values
    // are always bound and never written into the text.
    auto st = db().prepare(text);
    for (std::size_t i = 0; i < binds.size(); ++i)
        bindJson(st, static_cast<int>(i + 1), binds[i]);
    std::vector<Json> out;
    while (st.step())
        out.push_back(readRow(def, st));
    return out;
}

std::int64_t Reader::count(const Query& query)
{
    const auto& def = tableDef(query.table);
    std::vector<Json> binds;
    // Builds the same WHERE clause as select, so a count matches the rows select would return
    // before paging.
    auto st = db().prepare("SELECT count(*) FROM " + sql::quote(def.name) + buildWhere(def, query, binds));
    for (std::size_t i = 0; i < binds.size(); ++i)
        bindJson(st, static_cast<int>(i + 1), binds[i]);
    st.step();
    return st.integer(0);
}

std::int64_t Reader::count(std::string_view table) { return count(Query { std::string(table) }); }

std::vector<std::string> Reader::texts(const Query& query, const std::string& field)
{
    const auto& def = tableDef(query.table);
    std::vector<Json> binds;
    std::string expr = fieldExpr(def, field);
    auto st = db().prepare("SELECT " + expr + " FROM " + sql::quote(def.name) + buildWhere(def, query, binds));
    for (std::size_t i = 0; i < binds.size(); ++i)
        bindJson(st, static_cast<int>(i + 1), binds[i]);
    std::vector<std::string> out;
    // NULLs are skipped, including records without the field, so the result may be shorter than
    // the number of matching rows.
    while (st.step())
        if (!st.isNull(0))
            out.push_back(st.text(0));
    return out;
}

void Reader::scan(const Query& query, const std::vector<std::string>& fields, const std::function<void(const FieldRow&)>& visit)
{
    const auto& def = tableDef(query.table);
    std::vector<Json> binds;
    std::string columns;
    for (const auto& field : fields)
        columns += (columns.empty() ? "" : ", ") + fieldExpr(def, field);
    auto st = db().prepare("SELECT " + columns + " FROM " + sql::quote(def.name) + buildWhere(def, query, binds));
    for (std::size_t i = 0; i < binds.size(); ++i)
        bindJson(st, static_cast<int>(i + 1), binds[i]);
    // A single FieldRow reads the statement's current row, so visit must copy out what it needs
    // before returning.
    FieldRow row(st);
    while (st.step())
        visit(row);
}

// Field indexes follow the order of the fields passed to scan.
bool FieldRow::has(int field) const { return !m_statement.isNull(field); }

std::string FieldRow::text(int field) const { return m_statement.text(field); }

std::int64_t FieldRow::integer(int field) const { return m_statement.integer(field); }

Tx::Tx(Store& store)
    : m_store(store)
{
    // The thread already holds the writer: only the depth grows, and no new SQL transaction
    // starts.
    if (store.ownedByThisThread()) {
        ++store.m_tx.depth;
        return;
    }
    // The mutex is locked before the owner id is set, so ownedByThisThread is true only for the
    // holder.
    store.m_writeMutex.lock();
    store.m_owner.store(std::this_thread::get_id());
    // Starting from a fresh state with depth 1 discards anything an earlier rolled-back
    // transaction left in m_tx.
    store.m_tx = Store::TxState { 1 };
    m_outermost = true;
    try {
        // IMMEDIATE takes the database write lock now, so contention fails here rather than at the
        // first write. On failure the owner and mutex are released before rethrowing.
        store.m_writer->prepare("BEGIN IMMEDIATE").run();
    } catch (...) {
        store.m_owner.store(std::thread::id());
        store.m_writeMutex.unlock();
        throw;
    }
}

Tx::~Tx()
{
    // An inner Tx that ends without commit marks the whole transaction failed, so the outer commit
    // refuses rather than committing partial work.
    if (!m_outermost) {
        if (!m_committed)
            m_store.m_tx.failed = true;
        --m_store.m_tx.depth;
        return;
    }
    // An uncommitted outermost Tx rolls back and releases the writer; a committed one already
    // released it in commit.
    if (!m_committed) {
        try {
            m_store.m_writer->exec("ROLLBACK");
        } catch (...) {
            // The connection already rolled back (a failed COMMIT or a full disk does so by itself).
        }
        m_store.m_owner.store(std::thread::id());
        m_store.m_writeMutex.unlock();
    }
}

void Tx::commit()
{
    if (!m_outermost) {
        m_committed = true;
        return;
    }
    // After this throw, m_committed stays false and the destructor rolls back.
    if (m_store.m_tx.failed)
        throw std::logic_error("une étape de la transaction a échoué sans être validée");
    try {
        m_store.m_writer->prepare("COMMIT").run();
    } catch (const sql::Error& e) {
        // A failed COMMIT leaves m_committed false, so the destructor still rolls back and
        // unlocks.
        rethrowStorage(e);
    }
    m_committed = true;
    // The state is moved out before unlocking, because the next writer resets m_tx. Listeners then
    // run without holding the writer.
    Store::TxState state = std::move(m_store.m_tx);
    m_store.m_tx = {};
    m_store.m_owner.store(std::thread::id());
    m_store.m_writeMutex.unlock();
    m_store.notify(state);
}

// Later recordChange calls in this transaction skip the outbox but still list their tables.
void Tx::markNoCloud() { m_store.m_tx.noCloud = true; }

void Tx::markLocal() { m_store.m_tx.local = true; }

sql::Database& Tx::db() { return *m_store.m_writer; }

std::string Tx::keyOf(std::string_view table, const Json& record)
{
    const auto& def = tableDef(table);
    auto textOf = [](const Json& v) {
        if (v.is_string())
            return v.get<std::string>();
        if (v.is_number())
            return v.dump();
        throw std::invalid_argument("clé d'enregistrement manquante");
    };
    switch (def.keyKind) {
    case KeyKind::Text:
        // A text key is the first key field, as a string or as a number's text; a missing field or
        // any other type throws.
        return textOf(record.value(def.keyFields.front(), Json()));
    case KeyKind::Sequence:
        // An empty key tells put to insert a new row and let SQLite choose seq.
        return record.contains("seq") ? textOf(record["seq"]) : std::string();
    case KeyKind::Compound: {
        Json tuple = Json::array();
        for (const auto& field : def.keyFields)
            tuple.push_back(record.value(field, Json()));
        // A compound key is the key fields' values as JSON array text, for example ["c1",3]; a
        // missing field becomes null.
        return tuple.dump();
    }
    }
    return {};
}

std::string Tx::put(std::string_view table, const Json& record)
{
    const auto& def = tableDef(table);
    // The stored text leaves out the sequence number and the bytes kept in their own columns; a record without
    // them is written as given, without a copy.
    std::optional<Json> trimmed;
    std::vector<std::pair<std::string, Json>> blobs;
    for (const auto& field : def.binaryFields) {
        if (record.contains(field)) {
            // The record is copied at most once, and only when something must be removed from it.
            if (!trimmed)
                trimmed = record;
            blobs.emplace_back(field, record[field]);
            trimmed->erase(field);
        }
    }
    if (def.keyKind == KeyKind::Sequence && record.contains("seq")) {
        if (!trimmed)
            trimmed = record;
        trimmed->erase("seq");
    }
    const Json& doc = trimmed ? *trimmed : record;
    std::string key;
    try {
        if (def.keyKind == KeyKind::Sequence) {
            key = keyOf(table, record);
            if (key.empty()) {
                // SQLite assigns seq, which is read back through lastInsertRowId on this same
                // writer connection.
                db().prepare("INSERT INTO " + sql::quote(def.name) + " (doc) VALUES (?)").bind(1, doc.dump()).run();
                key = std::to_string(db().lastInsertRowId());
            } else {
                db().prepare("UPDATE " + sql::quote(def.name) + " SET doc = ? WHERE seq = ?")
                    .bind(1, doc.dump())
                    .bind(2, static_cast<std::int64_t>(std::stoll(key)))
                    .run();
            }
        } else {
            key = keyOf(table, record);
            // An upsert on id: a new key inserts, and an existing key replaces doc and every bin_
            // column.
            std::string columns = "id, doc", values = "?, ?", updates = "doc = excluded.doc";
            for (const auto& field : def.binaryFields) {
                std::string column = sql::quote("bin_" + field);
                columns += ", " + column;
                values += ", ?";
                updates += ", " + column + " = excluded." + column;
            }
            auto st = db().prepare("INSERT INTO " + sql::quote(def.name) + " (" + columns + ") VALUES (" + values
                + ") ON CONFLICT(id) DO UPDATE SET " + updates);
            st.bind(1, key).bind(2, doc.dump());
            int column = 3;
            for (const auto& field : def.binaryFields) {
                auto it = std::find_if(blobs.begin(), blobs.end(), [&](const auto& b) { return b.first == field; });
                if (it != blobs.end() && it->second.is_binary())
                    st.bind(column, sql::Blob(it->second.get_binary().begin(), it->second.get_binary().end()));
                else
                    st.bind(column, sql::Null {});
                ++column;
            }
            st.run();
        }
    } catch (const sql::Error& e) {
        rethrowStorage(e);
    }
    // The change is recorded only after the write has succeeded.
    recordChange(def.name, key, "put");
    return key;
}

bool Tx::erase(std::string_view table, const std::string& key)
{
    const auto& def = tableDef(table);
    std::string keyColumn = def.keyKind == KeyKind::Sequence ? "seq" : "id";
    bool existed = false;
    try {
        auto st = db().prepare("DELETE FROM " + sql::quote(def.name) + " WHERE " + keyColumn + " = ?");
        if (def.keyKind == KeyKind::Sequence)
            st.bind(1, static_cast<std::int64_t>(std::stoll(key)));
        else
            st.bind(1, key);
        st.run();
        // sqlite3_changes counts the rows this DELETE removed, so a missing key returns false and
        // records nothing.
        existed = sqlite3_changes(db().handle()) > 0;
    } catch (const sql::Error& e) {
        rethrowStorage(e);
    }
    if (!existed)
        return false;
    recordChange(def.name, key, "delete");
    return true;
}

void Tx::recordChange(const std::string& table, const std::string& key, const char* op)
{
    // Every touched table is listed for notify, even when the outbox is skipped.
    m_store.m_tx.tables.insert(table);
    // Untracked tables and transactions marked with markNoCloud add no outbox entry. Otherwise the
    // put below runs recordChange again for _outbox, which adds _outbox to the touched tables.
    if (!isCloudTracked(table) || m_store.m_tx.noCloud)
        return;
    // One entry per record: the latest change replaces the earlier one, with a new revision.
    put("_outbox",
        Json { { "table", table }, { "pk", encodePrimaryKey(key) }, { "key", key }, { "op", op },
            { "at", instantFromMs(m_store.m_clock.realNowMs()) }, { "rev", newUuid(m_store.m_random) } });
    m_store.m_tx.cloudWritten = true;
}

ReadTx::ReadTx(Store& store)
    : m_store(store)
{
    // On the writer's own thread the writer is used directly, so reads see the open transaction's
    // uncommitted writes; there is no BEGIN and no lease to return.
    if (store.ownedByThisThread()) {
        m_db = store.m_writer.get();
        return;
    }
    {
        std::lock_guard lock(store.m_readersMutex);
        // The most recently returned connection is reused; a new one opens only when the pool is
        // empty.
        if (!store.m_readers.empty()) {
            m_lease = std::move(store.m_readers.back());
            store.m_readers.pop_back();
        }
    }
    if (!m_lease)
        m_lease = store.openReader();
    m_db = m_lease.get();
    // One read transaction gives every read through this ReadTx the same snapshot.
    m_db->exec("BEGIN");
}

ReadTx::~ReadTx()
{
    // No lease means the writer was borrowed, and there is nothing to commit or return.
    if (!m_lease)
        return;
    try {
        m_lease->exec("COMMIT");
    } catch (...) {
        // A connection whose COMMIT failed is not pooled; the unique_ptr closes it.
        return;
    }
    std::lock_guard lock(m_store.m_readersMutex);
    // At most eight idle connections are kept, and any extra one closes here.
    if (m_store.m_readers.size() < 8)
        m_store.m_readers.push_back(std::move(m_lease));
}

sql::Database& ReadTx::db() { return *m_db; }

Store::Store(const std::string& path, AppClock& clock, Random& random)
    : m_path(path)
    , m_clock(clock)
    , m_random(random)
{
    openWriter();
}

Store::~Store() = default;

void Store::openWriter()
{
    std::error_code ec;
    // The parent folder is created first; an error is ignored here and surfaces as an open failure
    // below.
    auto folder = std::filesystem::path(m_path).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    try {
        m_writer = std::make_unique<sql::Database>(m_path, sql::Database::Mode::ReadWriteCreate);
        // Reading the schema fails at once on a file that is not a database or is damaged.
        m_writer->exec("SELECT count(*) FROM sqlite_master");
    } catch (const sql::Error& e) {
        // Known SQLite codes become user-facing StorageErrors: damaged or foreign files, then
        // access problems, then a generic message carrying SQLite's text.
        if (e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT)
            throw StorageError("Le fichier " + m_path
                + " est endommagé ou n'est pas une base de données Moranda : il n'a pas été modifié.");
        if (e.code() == SQLITE_CANTOPEN || e.code() == SQLITE_PERM || e.code() == SQLITE_READONLY
            || e.code() == SQLITE_AUTH)
            throw StorageError("Impossible d'ouvrir la base de données " + m_path
                + " : accès refusé ou dossier introuvable.");
        throw StorageError("Impossible d'ouvrir la base de données " + m_path + " : " + e.what());
    }
    // A newer schema is refused outright, and an older one is upgraded.
    int version = m_writer->userVersion();
    if (version > kSchemaVersion)
        throw StorageError("Cette base de données vient d'une version plus récente de Moranda (schéma "
            + std::to_string(version) + ") : mettez l'application à jour pour l'ouvrir.");
    if (version < kSchemaVersion) {
        try {
            // The whole upgrade runs in one transaction, so a failure at any step rolls all of it
            // back.
            m_writer->exec("BEGIN IMMEDIATE");
            upgradeSchema(*m_writer, version, kSchemaVersion, m_random);
            m_writer->exec("COMMIT");
        } catch (const std::exception& e) {
            try {
                m_writer->exec("ROLLBACK");
            } catch (...) {
            }
            throw StorageError("La mise à jour de la base de données " + m_path
                + " a échoué ; le fichier est resté dans son état précédent. (" + e.what() + ")");
        }
    }
    // WAL only once the file is at the current version, so a failed upgrade leaves it byte for byte as it was.
    try {
        m_writer->exec("PRAGMA journal_mode = WAL");
        // FULL makes each commit wait for the data to reach the disk.
        m_writer->exec("PRAGMA synchronous = FULL");
    } catch (const sql::Error& e) {
        throw StorageError("Impossible d'ouvrir la base de données " + m_path + " : " + e.what());
    }
}

std::unique_ptr<sql::Database> Store::openReader()
{
    // Readers open without CREATE, and query_only makes the connection refuse writes.
    auto reader = std::make_unique<sql::Database>(m_path, sql::Database::Mode::ReadWrite);
    reader->exec("PRAGMA query_only = 1");
    return reader;
}

// Each call opens a fresh connection outside the pool.
int Store::schemaVersion() { return openReader()->userVersion(); }

void Store::setWriteGuard(const std::string& name, WriteGuard guard)
{
    std::lock_guard lock(m_listenersMutex);
    if (guard)
        m_guards[name] = std::move(guard);
    else
        m_guards.erase(name);
}

void Store::runWriteGuards(std::string_view table, const std::vector<std::string>& ids)
{
    // Guards are copied under the lock and called outside it, so a guard that registers or removes
    // guards does not block on the same mutex.
    std::vector<WriteGuard> guards;
    {
        std::lock_guard lock(m_listenersMutex);
        for (auto& [name, guard] : m_guards)
            guards.push_back(guard);
    }
    for (auto& guard : guards)
        guard(table, ids);
}

void Store::limitFileGrowth(std::int64_t extraPages)
{
    // The write mutex keeps transactions out while the cap is set. The cap is the current size
    // plus extraPages: 1000 pages plus 50 allows 1050. Beyond that, writes fail with SQLITE_FULL
    // and surface as the disk-space StorageError.
    std::lock_guard lock(m_writeMutex);
    auto st = m_writer->prepare("PRAGMA page_count");
    st.step();
    std::int64_t pages = st.integer(0);
    m_writer->exec("PRAGMA max_page_count = " + std::to_string(pages + extraPages));
}

bool Store::ownedByThisThread() const { return m_owner.load() == std::this_thread::get_id(); }

Store::Unsubscribe Store::onChange(std::function<void(const ChangeEvent&)> listener)
{
    std::lock_guard lock(m_listenersMutex);
    // Ids only grow, so the returned closure removes exactly this listener. It captures this, so
    // it must not run after the Store is destroyed.
    int id = m_nextListener++;
    m_changeListeners.emplace(id, std::move(listener));
    return [this, id] {
        std::lock_guard guard(m_listenersMutex);
        m_changeListeners.erase(id);
    };
}

Store::Unsubscribe Store::onCloudOutboxChange(std::function<void()> listener)
{
    std::lock_guard lock(m_listenersMutex);
    int id = m_nextListener++;
    m_cloudListeners.emplace(id, std::move(listener));
    return [this, id] {
        std::lock_guard guard(m_listenersMutex);
        m_cloudListeners.erase(id);
    };
}

Workstation Store::workstation() const
{
    // m_listenersMutex also guards the workstation value.
    std::lock_guard lock(m_listenersMutex);
    return m_workstation;
}

void Store::setWorkstation(Workstation workstation)
{
    std::lock_guard lock(m_listenersMutex);
    m_workstation = std::move(workstation);
}

void Store::notify(const TxState& state)
{
    // A commit that touched no table notifies nobody.
    if (state.tables.empty())
        return;
    std::vector<std::function<void(const ChangeEvent&)>> changeListeners;
    std::vector<std::function<void()>> cloudListeners;
    {
        std::lock_guard lock(m_listenersMutex);
        for (auto& [id, l] : m_changeListeners)
            changeListeners.push_back(l);
        for (auto& [id, l] : m_cloudListeners)
            cloudListeners.push_back(l);
    }
    ChangeEvent event { state.tables, state.local };
    // A listener's failure never undoes or fails the committed write.
    for (auto& listener : changeListeners) {
        try {
            listener(event);
        } catch (...) {
        }
    }
    // Cloud listeners hear only of commits that wrote at least one outbox entry.
    if (state.cloudWritten)
        for (auto& listener : cloudListeners) {
            try {
                listener();
            } catch (...) {
            }
        }
}

}
