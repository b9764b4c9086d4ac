#pragma once

#include <exception>

namespace moranda::server {

// One transaction on one database connection of either store: the constructor begins it with the statement
// given (a read or a write, an isolation level), `commit` ends it, and the destructor rolls it back when the
// work threw before the commit. A rollback that fails is let go: the database has then already ended the
// transaction itself (SQLite after some failures) or lost it with the connection (PostgreSQL).
template <class Connection> class Transaction {
public:
    Transaction(Connection& connection, const char* begin)
        : m_connection(connection)
    {
        m_connection.exec(begin);
    }
    ~Transaction()
    {
        if (m_open) {
            try {
                m_connection.exec("ROLLBACK");
            } catch (const std::exception&) {
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit()
    {
        m_connection.exec("COMMIT");
        m_open = false;
    }

private:
    Connection& m_connection;
    bool m_open = true;
};

}
