/*
 * Implements the server store over a single SQLite file through a pool of connections. Each store
 * operation borrows one connection. The row operations open a transaction on it and hand the
 * caller's work a SqliteRows view bound to that connection and one school id; the view must not
 * outlive that call. Construction runs the schema upgrade before any other use. Every operation
 * runs through guarded, which turns SQLite errors into a message for the administrator that names
 * the file and a remedy.
 */
#include "server/sqlite_store.h"

#include "core/sqlite.h"
#include "server/pool.h"
#include "server/row_queries.h"
#include "server/transaction.h"

#include <sqlite3.h>

#include <iterator>
#include <stdexcept>

namespace moranda::server {

namespace {

    constexpr std::size_t kConnections = 8;

    // Schema steps: entry i brings the database from version i to version i + 1.
    const char* const kSchemaSteps[] = {
        "CREATE TABLE schools (id TEXT PRIMARY KEY, name TEXT NOT NULL, key_hash TEXT NOT NULL UNIQUE, "
        "last_cursor INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE sync_rows (school_id TEXT NOT NULL REFERENCES schools (id), tbl TEXT NOT NULL, "
        "row_key TEXT NOT NULL, data TEXT, version INTEGER NOT NULL, field_versions TEXT NOT NULL, "
        "device_id TEXT NOT NULL, cursor_pos INTEGER NOT NULL, PRIMARY KEY (school_id, tbl, row_key)) WITHOUT ROWID;"
        "CREATE UNIQUE INDEX sync_rows_cursor ON sync_rows (school_id, cursor_pos);",
    };
    // The target version is the number of steps, 1 here, so appending a step raises it and an
    // existing database runs only the new step.
    constexpr int kSchemaVersion = static_cast<int>(std::size(kSchemaSteps));

    // The sentence for the administrator when the SQLite file fails with this primary result code.
    std::string databaseFailure(int sqliteCode, const std::filesystem::path& file)
    {
        const std::string where = " (" + file.string() + ")";
        switch (sqliteCode) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return "La base de données du serveur est endommagée ou illisible" + where
                + " : arrêtez le serveur et restaurez une sauvegarde de ce fichier, ou déplacez-le ailleurs pour "
                  "repartir d'une base vide et recréez les établissements (moranda-server school add).";
        case SQLITE_CANTOPEN:
            return "Impossible d'ouvrir la base de données du serveur" + where
                + " : vérifiez que le dossier existe et que le compte qui lance moranda-server peut y lire et y "
                  "écrire.";
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return "La base de données du serveur n'est pas accessible en écriture" + where
                + " : donnez au compte qui lance moranda-server le droit d'écrire sur ce fichier et sur son dossier.";
        case SQLITE_FULL:
            return "Le disque de la base de données du serveur est plein" + where
                + " : libérez de la place, puis relancez le serveur.";
        case SQLITE_IOERR:
            return "Le disque n'a pas pu lire ou écrire la base de données du serveur" + where
                + " : vérifiez le disque, puis relancez le serveur.";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "La base de données du serveur est occupée par un autre programme" + where
                + " : arrêtez l'autre programme qui l'utilise, puis relancez le serveur.";
        default:
            return "La base de données du serveur a refusé une opération" + where + " (code SQLite "
                + std::to_string(sqliteCode)
                + ") : relancez le serveur ; si l'erreur revient, restaurez une sauvegarde de ce fichier.";
        }
    }

    // Columns are read by their RowColumn positions, so kFindRow and kRowsAfter must keep that
    // column order. A NULL data column leaves data empty, which is how a deletion mark comes back.
    StoredRow rowFrom(const sql::Statement& st)
    {
        using namespace queries;
        StoredRow row;
        row.table = st.text(kTable);
        row.key = st.text(kKey);
        if (!st.isNull(kData))
            row.data = st.text(kData);
        row.version = st.integer(kVersion);
        row.fieldVersions = st.text(kFieldVersions);
        row.deviceId = st.text(kDeviceId);
        row.cursor = st.integer(kCursor);
        return row;
    }

    class SqliteRows final : public SchoolRows {
    public:
        SqliteRows(sql::Database& db, std::string schoolId)
            : m_db(db)
            , m_school(std::move(schoolId))
        {
        }

        std::optional<StoredRow> find(const std::string& table, const std::string& key) override
        {
            auto st = m_db.prepare(queries::kFindRow);
            st.bind(1, m_school).bind(2, table).bind(3, key);
            if (!st.step())
                return std::nullopt;
            return rowFrom(st);
        }

        std::vector<StoredRow> after(std::int64_t cursor, int limit) override
        {
            auto st = m_db.prepare(queries::kRowsAfter);
            st.bind(1, m_school).bind(2, cursor).bind(3, limit);
            std::vector<StoredRow> rows;
            while (st.step())
                rows.push_back(rowFrom(st));
            return rows;
        }

        std::int64_t countAfter(std::int64_t cursor, const std::string& skipDevice) override
        {
            auto st = m_db.prepare(queries::kCountAfter);
            st.bind(1, m_school).bind(2, cursor).bind(3, skipDevice);
            // count(*) always yields one row, so the result of step is not needed. An empty
            // skipDevice makes the query's CAST test true, so rows from every device are counted.
            st.step();
            return st.integer(0);
        }

        bool anyAfter(std::int64_t cursor, const std::string& skipDevice) override
        {
            auto st = m_db.prepare(queries::kAnyAfter);
            st.bind(1, m_school).bind(2, cursor).bind(3, skipDevice);
            // The query stops at one row, so step alone tells whether any row lies past the
            // cursor.
            return st.step();
        }

        void write(const StoredRow& row) override
        {
            // The counter is raised first, in the same transaction as the row write, so both
            // commit together: with last_cursor at 41 the row gets 42. A school id with no schools
            // row throws here before anything is written.
            std::int64_t cursor = 0;
            {
                auto st = m_db.prepare(
                    "UPDATE schools SET last_cursor = last_cursor + 1 WHERE id = $1 RETURNING last_cursor");
                st.bind(1, m_school);
                if (!st.step())
                    throw std::runtime_error("établissement inconnu : " + m_school);
                cursor = st.integer(0);
            }
            auto st = m_db.prepare(queries::kWriteRow);
            st.bind(1, m_school).bind(2, row.table).bind(3, row.key);
            // A deleted row is stored with NULL data, which rowFrom turns back into empty data.
            if (row.data)
                st.bind(4, *row.data);
            else
                st.bind(4, sql::Null {});
            st.bind(5, row.version).bind(6, row.fieldVersions).bind(7, row.deviceId).bind(8, cursor);
            st.run();
        }

    private:
        sql::Database& m_db;
        std::string m_school;
    };

    School schoolFrom(const sql::Statement& st) { return { st.text(0), st.text(1), st.text(2) }; }

    class SqliteStore final : public ServerStore {
    public:
        // m_file is declared before m_pool, so it is set before the pool's factory can call
        // connect, which reads it.
        explicit SqliteStore(std::filesystem::path file)
            : m_file(std::move(file))
            , m_pool([this] { return connect(); }, kConnections)
        {
            // The schema is brought up to date before the constructor returns, so every later call
            // sees the current tables.
            guarded([this] { upgrade(); });
        }

        void addSchool(const School& school) override
        {
            guarded([&] {
                auto db = m_pool.take();
                // A duplicate id or key_hash breaks a table constraint and is reported through the
                // default message of databaseFailure.
                db->prepare(queries::kAddSchool).bind(1, school.id).bind(2, school.name).bind(3, school.keyHash).run();
            });
        }

        std::vector<School> schools() override
        {
            return guarded([this] {
                auto db = m_pool.take();
                auto st = db->prepare(queries::kSchools);
                std::vector<School> out;
                while (st.step())
                    out.push_back(schoolFrom(st));
                return out;
            });
        }

        std::optional<School> schoolByKeyHash(const std::string& keyHash) override
        {
            return guarded([&]() -> std::optional<School> {
                auto db = m_pool.take();
                auto st = db->prepare(queries::kSchoolByKeyHash);
                st.bind(1, keyHash);
                if (!st.step())
                    return std::nullopt;
                return schoolFrom(st);
            });
        }

        void read(const std::string& schoolId, const std::function<void(SchoolRows&)>& work) override
        {
            guarded([&] {
                auto db = m_pool.take();
                // A deferred BEGIN lets several readers run at once; in WAL mode each keeps seeing
                // one committed snapshot while a writer commits.
                Transaction tx(*db, "BEGIN");
                SqliteRows rows(*db, schoolId);
                work(rows);
                tx.commit();
            });
        }

        void write(const std::string& schoolId, const std::function<void(SchoolRows&)>& work) override
        {
            guarded([&] {
                auto db = m_pool.take();
                // BEGIN IMMEDIATE takes the write lock before work runs, so two writers cannot
                // both read a row and then write it; a second writer cannot begin until the first
                // ends.
                Transaction tx(*db, "BEGIN IMMEDIATE");
                SqliteRows rows(*db, schoolId);
                work(rows);
                tx.commit();
            });
        }

    private:
        void upgrade()
        {
            auto db = m_pool.take();
            // This is set outside the transaction because SQLite cannot switch journal mode inside
            // one. The mode is stored in the file, so it applies to every pooled connection.
            db->exec("PRAGMA journal_mode = WAL");
            // The write lock is held from before the version is read until commit, so the version
            // read and the steps it selects apply to the same state.
            Transaction tx(*db, "BEGIN IMMEDIATE");
            db->exec("CREATE TABLE IF NOT EXISTS server_schema (version INTEGER NOT NULL)");
            int version = 0;
            {
                auto st = db->prepare("SELECT version FROM server_schema");
                if (st.step())
                    version = static_cast<int>(st.integer(0));
            }
            // A file with a newer schema is refused before any change. This runtime_error is not
            // an sql::Error, so guarded passes its message through unchanged.
            if (version > kSchemaVersion)
                throw std::runtime_error("La base de données du serveur (" + m_file.string()
                    + ") vient d'une version plus récente de moranda-server (schéma " + std::to_string(version)
                    + ") : installez cette version de moranda-server ou une plus récente.");
            // Only the missing steps run: a new file (no version row, so 0) runs step 0 and ends
            // at 1, while a file already at 1 runs none and just rewrites its version.
            for (int step = version; step < kSchemaVersion; ++step)
                db->exec(kSchemaSteps[step]);
            // Clearing the table first keeps exactly one version row, however many were there
            // before.
            db->exec("DELETE FROM server_schema");
            db->prepare("INSERT INTO server_schema (version) VALUES ($1)").bind(1, kSchemaVersion).run();
            tx.commit();
        }

        // SQLite's own text is English and names no remedy: the administrator reads what happened to the file
        // and what to do about it.
        template <class Work> auto guarded(Work work) -> decltype(work())
        {
            try {
                return work();
            } catch (const sql::Error& error) {
                // Only sql::Error is translated; other exceptions, such as the unknown-school
                // error from SqliteRows::write, reach the caller as thrown.
                throw std::runtime_error(databaseFailure(error.code(), m_file));
            }
        }

        std::unique_ptr<sql::Database> connect()
        {
            auto db = std::make_unique<sql::Database>(m_file.string(), sql::Database::Mode::ReadWriteCreate);
            // Both settings belong to the connection, not the file, so each new pooled connection
            // sets them; foreign_keys makes SQLite enforce sync_rows.school_id against schools.
            db->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL");
            return db;
        }

        std::filesystem::path m_file;
        Pool<sql::Database> m_pool;
    };

}

// The returned store has already upgraded the file; a schema failure surfaces here as a
// runtime_error.
std::unique_ptr<ServerStore> openSqliteStore(const std::filesystem::path& file)
{
    return std::make_unique<SqliteStore>(file);
}

}
