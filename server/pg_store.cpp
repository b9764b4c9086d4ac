/*
 * Implements the server store on PostgreSQL through libpq. A bounded pool of connections serves
 * the calls, and each read or write runs as one transaction. The constructor migrates the schema
 * under an advisory lock before any call is served. A write takes the school's advisory lock, lets
 * the caller's work use PgRows, and notifies the channel only when a row was written. A separate
 * listener thread in every instance turns those notifications into calls to its wake callback.
 */
#include "server/pg_store.h"

#include "server/pool.h"
#include "server/row_queries.h"
#include "server/transaction.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace moranda::server {

namespace {

    // At most this many database connections per instance serve the calls at once; the listener
    // opens one more of its own.
    constexpr std::size_t kConnections = 8;
    // The channel of the instances' wake-ups; the payload is the school id.
    constexpr const char* kChannel = "moranda_sync";
    constexpr const char* kListen = "LISTEN moranda_sync";
    // First key of our advisory locks: one per school for pushes, one for the schema.
    constexpr const char* kSchoolLock = "8470";
    // The two-key lock form is used: this key first, then 0 for the schema or the hashed school id
    // for pushes.
    constexpr const char* kSchemaLock = "8471";

    // Schema steps: entry i brings the database from version i to version i + 1.
    const char* const kSchemaSteps[] = {
        "CREATE TABLE schools (id TEXT PRIMARY KEY, name TEXT NOT NULL, key_hash TEXT NOT NULL UNIQUE);"
        "CREATE SEQUENCE sync_cursor;"
        "CREATE TABLE sync_rows (school_id TEXT NOT NULL REFERENCES schools (id), tbl TEXT NOT NULL, "
        "row_key TEXT NOT NULL, data TEXT, version BIGINT NOT NULL, field_versions TEXT NOT NULL, "
        "device_id TEXT NOT NULL, cursor_pos BIGINT NOT NULL, PRIMARY KEY (school_id, tbl, row_key));"
        "CREATE UNIQUE INDEX sync_rows_cursor ON sync_rows (school_id, cursor_pos);",
    };
    // A database with no version row counts as version 0 and runs every step; adding a step raises
    // this count, so existing databases run only the new one.
    constexpr int kSchemaVersion = static_cast<int>(std::size(kSchemaSteps));

    struct ResultDeleter {
        void operator()(PGresult* result) const { PQclear(result); }
    };
    using Result = std::unique_ptr<PGresult, ResultDeleter>;
    using Param = std::optional<std::string>;

    // The address's own settings, with a bounded wait for an unreachable host (unless the address sets one), so
    // that a stop is never held up by a connection attempt.
    PGconn* connectTo(const std::string& url)
    {
        // The address is passed as dbname with expand_dbname set to 1, so libpq reads it as a full
        // connection string or URI.
        const char* keywords[] = { "connect_timeout", "dbname", nullptr };
        const char* values[] = { "10", url.c_str(), nullptr };
        return PQconnectdbParams(keywords, values, 1);
    }

    PGconn* connectOrThrow(const std::string& url)
    {
        PGconn* conn = connectTo(url);
        if (PQstatus(conn) != CONNECTION_OK) {
            std::string message = PQerrorMessage(conn);
            PQfinish(conn);
            throw std::runtime_error("connexion à PostgreSQL impossible : " + message);
        }
        PQsetClientEncoding(conn, "UTF8");
        // Server notices, such as the one CREATE TABLE IF NOT EXISTS gives for an existing table,
        // are dropped instead of printed to stderr.
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        return conn;
    }

    class Connection {
    public:
        explicit Connection(const std::string& url)
            : m_conn(connectOrThrow(url))
        {
        }
        ~Connection() { PQfinish(m_conn); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        // A connection lost since its last use (database restarted) is opened again before the next transaction.
        void ensureOpen()
        {
            if (PQstatus(m_conn) == CONNECTION_OK)
                return;
            // PQreset connects again with the same parameters; if that fails this throws, and the
            // lease still returns the broken connection to the pool, where a later call resets it
            // again.
            PQreset(m_conn);
            if (PQstatus(m_conn) != CONNECTION_OK)
                throw std::runtime_error("connexion à PostgreSQL perdue : " + std::string(PQerrorMessage(m_conn)));
        }

        // Several statements without parameters.
        void exec(const char* sql) { check(Result(PQexec(m_conn, sql))); }

        // Parameters are sent as text, with an empty optional sent as SQL NULL; results come back
        // as text and are parsed by text and integer below.
        Result run(const char* sql, const std::vector<Param>& params = {})
        {
            std::vector<const char*> values;
            for (const auto& p : params)
                values.push_back(p ? p->c_str() : nullptr);
            return check(Result(PQexecParams(
                m_conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0)));
        }

    private:
        Result check(Result result)
        {
            auto status = PQresultStatus(result.get());
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
                throw std::runtime_error("PostgreSQL : " + std::string(PQresultErrorMessage(result.get())));
            return result;
        }

        PGconn* m_conn;
    };

    std::string text(const Result& r, int row, int column) { return PQgetvalue(r.get(), row, column); }
    // Counts and cursors arrive as decimal text and are parsed here; std::stoll throws on text
    // that is not a number.
    std::int64_t integer(const Result& r, int row, int column) { return std::stoll(text(r, row, column)); }

    // Column positions come from the queries constants, so they must match the select lists of
    // kFindRow and kRowsAfter; a NULL data column leaves data unset.
    StoredRow rowFrom(const Result& r, int i)
    {
        using namespace queries;
        StoredRow row;
        row.table = text(r, i, kTable);
        row.key = text(r, i, kKey);
        if (!PQgetisnull(r.get(), i, kData))
            row.data = text(r, i, kData);
        row.version = integer(r, i, kVersion);
        row.fieldVersions = text(r, i, kFieldVersions);
        row.deviceId = text(r, i, kDeviceId);
        row.cursor = integer(r, i, kCursor);
        return row;
    }

    // Gives the caller's work the rows of one school, on the connection and transaction that read
    // or write opened; every query takes the school id as its first parameter.
    class PgRows final : public SchoolRows {
    public:
        PgRows(Connection& conn, std::string schoolId)
            : m_conn(conn)
            , m_school(std::move(schoolId))
        {
        }

        std::optional<StoredRow> find(const std::string& table, const std::string& key) override
        {
            auto r = m_conn.run(queries::kFindRow, { m_school, table, key });
            if (PQntuples(r.get()) == 0)
                return std::nullopt;
            return rowFrom(r, 0);
        }

        std::vector<StoredRow> after(std::int64_t cursor, int limit) override
        {
            auto r = m_conn.run(queries::kRowsAfter, { m_school, std::to_string(cursor), std::to_string(limit) });
            std::vector<StoredRow> rows;
            for (int i = 0; i < PQntuples(r.get()); ++i)
                rows.push_back(rowFrom(r, i));
            return rows;
        }

        std::int64_t countAfter(std::int64_t cursor, const std::string& skipDevice) override
        {
            auto r = m_conn.run(queries::kCountAfter, { m_school, std::to_string(cursor), skipDevice });
            return integer(r, 0, 0);
        }

        bool anyAfter(std::int64_t cursor, const std::string& skipDevice) override
        {
            auto r = m_conn.run(queries::kAnyAfter, { m_school, std::to_string(cursor), skipDevice });
            return PQntuples(r.get()) > 0;
        }

        void write(const StoredRow& row) override
        {
            // Each written row takes a new value from the one sequence shared by all schools, so
            // one school's cursors rise but skip values; a rolled-back push also leaves gaps,
            // since nextval is not undone.
            auto next = m_conn.run("SELECT nextval('sync_cursor')");
            m_conn.run(queries::kWriteRow,
                { m_school, row.table, row.key, row.data, std::to_string(row.version), row.fieldVersions, row.deviceId,
                    text(next, 0, 0) });
            // Remembered so that write notifies the channel only when the work stored something.
            m_wrote = true;
        }

        bool wrote() const { return m_wrote; }

    private:
        Connection& m_conn;
        std::string m_school;
        bool m_wrote = false;
    };

    School schoolFrom(const Result& r, int i) { return { text(r, i, 0), text(r, i, 1), text(r, i, 2) }; }

    // One connection that listens on the wake-up channel, on its own thread. A lost connection is opened
    // again after a second; watchers are then all woken, since news may have been missed meanwhile.
    class Listener {
    public:
        // The eventfd is made before the thread starts, since the thread polls it from its first
        // wait.
        Listener(std::string url, std::function<void(const std::string&)> wake)
            : m_url(std::move(url))
            , m_wake(std::move(wake))
            , m_stopFd(eventfd(0, EFD_CLOEXEC))
        {
            if (m_stopFd < 0)
                throw std::runtime_error("eventfd a échoué");
            m_thread = std::thread([this] { run(); });
        }
        ~Listener()
        {
            // The eventfd counter stays set, so a thread still inside a connection attempt sees
            // the stop at its next wait; if this write failed, the join below could never end.
            std::uint64_t one = 1;
            if (write(m_stopFd, &one, sizeof one) < 0)
                std::terminate();
            m_thread.join();
            close(m_stopFd);
        }
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

    private:
        enum class Event { Stop, Socket, Timeout };

        // Waits for the stop, for data on the socket (none when negative) or for the time-out (-1: none).
        Event wait(int socket, int timeoutMs)
        {
            pollfd fds[2] = { { m_stopFd, POLLIN, 0 }, { socket, POLLIN, 0 } };
            // With no socket, only the eventfd is polled, so the one-second pause ends on stop or
            // on time-out alone.
            int n = poll(fds, socket >= 0 ? 2 : 1, timeoutMs);
            if (n > 0 && fds[0].revents != 0)
                return Event::Stop;
            return n > 0 ? Event::Socket : Event::Timeout;
        }

        void run()
        {
            for (;;) {
                PGconn* conn = connectTo(m_url);
                bool listening = PQstatus(conn) == CONNECTION_OK;
                if (listening) {
                    Result r(PQexec(conn, kListen));
                    listening = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
                }
                if (listening) {
                    // Each successful LISTEN wakes the watchers with an empty id, because
                    // notifications sent before it, or while the connection was down, were never
                    // received.
                    m_wake({});
                    for (;;) {
                        Event event = wait(PQsocket(conn), -1);
                        if (event == Event::Stop) {
                            PQfinish(conn);
                            return;
                        }
                        // A read failure or a lost connection leaves the inner loop to close and
                        // reconnect.
                        if (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK)
                            break;
                        while (PGnotify* note = PQnotifies(conn)) {
                            // The payload is the school id that write passed to pg_notify.
                            m_wake(note->extra);
                            PQfreemem(note);
                        }
                    }
                }
                // Reached after a failed connect, a failed LISTEN or a lost connection; watchers
                // are woken, then the thread waits a second before retrying, ending early on stop.
                PQfinish(conn);
                m_wake({});
                if (wait(-1, 1000) == Event::Stop)
                    return;
            }
        }

        std::string m_url;
        std::function<void(const std::string&)> m_wake;
        int m_stopFd;
        std::thread m_thread;
    };

    class PostgresStore final : public ServerStore {
    public:
        // The pool's opener reads m_url, which is declared before m_pool and so is already built
        // when the pool is.
        explicit PostgresStore(std::string url)
            : m_url(std::move(url))
            , m_pool([this] { return std::make_unique<Connection>(m_url); }, kConnections)
        {
            auto conn = m_pool.take();
            // Instances starting together take turns: the first creates the schema, the others find it.
            Transaction tx(*conn, "BEGIN");
            // The lock lasts until the transaction ends, so a second instance waits here and then
            // reads the version the first one committed.
            conn->run("SELECT pg_advisory_xact_lock($1, 0)", { kSchemaLock });
            conn->exec("CREATE TABLE IF NOT EXISTS server_schema (version INTEGER NOT NULL)");
            auto r = conn->run("SELECT version FROM server_schema");
            // With no row the version is 0; a higher stored version throws rather than run on a
            // schema this code does not know.
            int version = PQntuples(r.get()) > 0 ? static_cast<int>(integer(r, 0, 0)) : 0;
            if (version > kSchemaVersion)
                throw std::runtime_error(
                    "la base PostgreSQL vient d'une version plus récente de moranda-server (schéma "
                    + std::to_string(version) + ")");
            for (int step = version; step < kSchemaVersion; ++step)
                conn->exec(kSchemaSteps[step]);
            // The table keeps a single row, replaced by delete and insert; the steps, the delete
            // and the insert all commit together.
            conn->exec("DELETE FROM server_schema");
            conn->run("INSERT INTO server_schema (version) VALUES ($1)", { std::to_string(kSchemaVersion) });
            tx.commit();
        }

        // The listener thread is stopped and joined before any member is destroyed, so no wake
        // call runs during teardown.
        ~PostgresStore() override { stopListening(); }

        void addSchool(const School& school) override
        {
            auto conn = take();
            conn->run(queries::kAddSchool, { school.id, school.name, school.keyHash });
        }

        std::vector<School> schools() override
        {
            auto conn = take();
            auto r = conn->run(queries::kSchools);
            std::vector<School> out;
            for (int i = 0; i < PQntuples(r.get()); ++i)
                out.push_back(schoolFrom(r, i));
            return out;
        }

        std::optional<School> schoolByKeyHash(const std::string& keyHash) override
        {
            auto conn = take();
            auto r = conn->run(queries::kSchoolByKeyHash, { keyHash });
            if (PQntuples(r.get()) == 0)
                return std::nullopt;
            return schoolFrom(r, 0);
        }

        void read(const std::string& schoolId, const std::function<void(SchoolRows&)>& work) override
        {
            auto conn = take();
            // One snapshot for the whole work, so rows, counts and checks made in separate queries
            // agree with each other.
            Transaction tx(*conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            PgRows rows(*conn, schoolId);
            work(rows);
            tx.commit();
        }

        void write(const std::string& schoolId, const std::function<void(SchoolRows&)>& work) override
        {
            auto conn = take();
            Transaction tx(*conn, "BEGIN");
            // Held until commit or rollback, so pushes to one school run one at a time and take
            // their cursors in commit order; schools whose ids share a hashtext value also wait on
            // each other.
            conn->run("SELECT pg_advisory_xact_lock($1, hashtext($2))", { kSchoolLock, schoolId });
            PgRows rows(*conn, schoolId);
            work(rows);
            // Delivered to the listening instances when the transaction commits, and only then.
            if (rows.wrote())
                conn->run("SELECT pg_notify($1, $2)", { kChannel, schoolId });
            tx.commit();
        }

        void listen(std::function<void(const std::string&)> wake) override
        {
            m_listener = std::make_unique<Listener>(m_url, std::move(wake));
        }

        void stopListening() override { m_listener.reset(); }

    private:
        Pool<Connection>::Lease take()
        {
            // A connection found broken is reset before use; if that throws, the lease still
            // returns it to the pool.
            auto conn = m_pool.take();
            conn->ensureOpen();
            return conn;
        }

        std::string m_url;
        Pool<Connection> m_pool;
        std::unique_ptr<Listener> m_listener;
    };

}

std::unique_ptr<ServerStore> openPostgresStore(const std::string& url) { return std::make_unique<PostgresStore>(url); }

}
