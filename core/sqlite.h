#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace moranda::sql {

// A value bound to or read from a statement.
struct Null { };
using Blob = std::vector<std::uint8_t>;

class Database;

// A prepared statement; reset and cleared each time it is taken from the connection's cache.
class Statement {
public:
    Statement(Database& db, sqlite3_stmt* stmt);
    // A statement left unfinished would keep its tables locked: it is reset when the object goes.
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, const Blob& blob);
    Statement& bind(int index, Null);

    // Steps once; true while a row is available.
    bool step();
    // Runs a statement that returns no row.
    void run();

    bool isNull(int column) const;
    std::string text(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    Blob blob(int column) const;

private:
    Database& m_db;
    sqlite3_stmt* m_stmt;
};

// One SQLite connection with a cache of prepared statements.
class Database {
public:
    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };

    Database(const std::string& path, Mode mode);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Executes one or several statements without parameters.
    void exec(std::string_view sql);
    // Returns the cached prepared statement for this text, reset and with its bindings cleared.
    Statement prepare(const std::string& sql);

    std::int64_t lastInsertRowId() const;
    int userVersion();
    void setUserVersion(int version);
    const std::string& path() const { return m_path; }
    sqlite3* handle() const { return m_db; }

    // Raises the error of the last failed call, with its SQLite code in the detail.
    [[noreturn]] void fail(int code, std::string_view what) const;

private:
    sqlite3* m_db = nullptr;
    std::string m_path;
    std::unordered_map<std::string, sqlite3_stmt*> m_cache;
};

// A failure reported by SQLite; `code` is the primary result code (SQLITE_FULL, SQLITE_CORRUPT ...).
class Error : public std::exception {
public:
    Error(int code, std::string message)
        : m_code(code)
        , m_message(std::move(message))
    {
    }
    int code() const { return m_code; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    int m_code;
    std::string m_message;
};

// Quotes an identifier for SQL text ("order", "from" and names of our own tables).
std::string quote(std::string_view identifier);

}
