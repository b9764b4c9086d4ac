/*
 * Wraps the SQLite C API in RAII types. A Database owns one connection and caches each prepared
 * statement under its SQL text, finalising them all on destruction. prepare hands out a Statement
 * that borrows a cached handle already reset and cleared. Binding, stepping and column reads go
 * straight to SQLite, and failing codes become an Error through Database::fail. Because handles
 * come from the cache, a Statement must not outlive its Database, and two Statements for the same
 * text share one handle.
 */
#include "core/sqlite.h"

#include <sqlite3.h>

namespace moranda::sql {

Statement::Statement(Database& db, sqlite3_stmt* stmt)
    : m_db(db)
    , m_stmt(stmt)
{
}

Statement::~Statement()
{
    // Resets rather than finalises, since the handle stays in the connection's cache; a moved-from
    // object holds null and does nothing here.
    if (m_stmt)
        sqlite3_reset(m_stmt);
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db)
    , m_stmt(other.m_stmt)
{
    // Only the new owner will reset the handle.
    other.m_stmt = nullptr;
}

Statement& Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end right after bind.
    int rc = sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_db.fail(rc, "bind");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK)
        m_db.fail(rc, "bind");
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    int rc = sqlite3_bind_double(m_stmt, index, value);
    if (rc != SQLITE_OK)
        m_db.fail(rc, "bind");
    return *this;
}

Statement& Statement::bind(int index, const Blob& blob)
{
    int rc = sqlite3_bind_blob(m_stmt, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_db.fail(rc, "bind");
    return *this;
}

Statement& Statement::bind(int index, Null)
{
    int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK)
        m_db.fail(rc, "bind");
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Reset before raising, so the statement releases what it holds before the error propagates;
    // sqlite3_sql still works because the handle is not finalised.
    sqlite3_reset(m_stmt);
    m_db.fail(rc, sqlite3_sql(m_stmt));
}

void Statement::run()
{
    // Drives the statement to completion, discarding any rows it yields.
    while (step()) { }
}

bool Statement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::string Statement::text(int column) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // A NULL column yields an empty string, indistinguishable from empty text, so callers use
    // isNull. The length comes from column_bytes, so embedded zero bytes are kept.
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

double Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

Blob Statement::blob(int column) const
{
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, column));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column));
    return p ? Blob(p, p + n) : Blob();
}

Database::Database(const std::string& path, Mode mode)
    : m_path(path)
{
    // NOMUTEX means the connection does no locking of its own, so each Database must be used by
    // one thread at a time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // open_v2 may return a handle even on failure; its message is more specific than the
        // generic text for the code, and the handle is closed either way.
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw Error(rc, "open " + path + ": " + message);
    }
    // Result codes stay primary so Error::code compares directly with SQLITE_FULL and the like. A
    // locked database is retried for up to ten seconds before failing as busy.
    sqlite3_extended_result_codes(m_db, 0);
    sqlite3_busy_timeout(m_db, 10000);
}

Database::~Database()
{
    // Every cached statement is finalised before the connection closes.
    for (auto& [sql, stmt] : m_cache)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(m_db);
}

void Database::exec(std::string_view sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, std::string(sql).c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        // Only the first 200 characters of the SQL go into the message.
        throw Error(rc, text + " [" + std::string(sql.substr(0, 200)) + "]");
    }
}

Statement Database::prepare(const std::string& sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        sqlite3_stmt* stmt = nullptr;
        // The persistent flag suits statements that the cache keeps for the connection's lifetime.
        int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
            nullptr);
        if (rc != SQLITE_OK)
            fail(rc, sql);
        // Cached only after a successful prepare, since fail throws.
        it = m_cache.emplace(sql, stmt).first;
    }
    // Reset and cleared on every hand-out, so a statement left mid-iteration or with earlier
    // bindings starts afresh.
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return Statement(*this, it->second);
}

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

int Database::userVersion()
{
    auto st = prepare("PRAGMA user_version");
    st.step();
    return static_cast<int>(st.integer(0));
}

void Database::setUserVersion(int version) { exec("PRAGMA user_version = " + std::to_string(version)); }

void Database::fail(int code, std::string_view what) const
{
    // code & 0xff reduces an extended code to its primary code: 266 (SQLITE_IOERR_READ) becomes 10
    // (SQLITE_IOERR). The message is whatever the connection last reported.
    throw Error(code & 0xff, std::string(sqlite3_errmsg(m_db)) + " [" + std::string(what.substr(0, 200)) + "]");
}

std::string quote(std::string_view identifier)
{
    // Each embedded quote is doubled, so a"b becomes "a""b".
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

}
