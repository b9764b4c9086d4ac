/*
 * Hands out connections as move-only leases, which return them to the idle list when destroyed.
 * Take reuses the most recently returned idle connection; otherwise it opens one if fewer than the
 * bound exist, and otherwise it waits. A connection, once opened, stays counted against the bound
 * and is kept after use; only a failed open gives its slot back.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace moranda::server {

// A bounded set of database connections shared by the request threads. A connection is opened when no idle
// one is left and the bound is not reached; beyond it, callers wait for one to come back.
template <class Connection> class Pool {
public:
    class Lease {
    public:
        Lease(Pool& pool, std::unique_ptr<Connection> connection)
            : m_pool(pool)
            , m_connection(std::move(connection))
        {
        }
        // The moved-from lease keeps a null pointer, so its destructor returns nothing and each
        // connection goes back exactly once.
        Lease(Lease&& other) noexcept
            : m_pool(other.m_pool)
            , m_connection(std::move(other.m_connection))
        {
        }
        ~Lease()
        {
            if (m_connection)
                m_pool.giveBack(std::move(m_connection));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;

        Connection& operator*() const { return *m_connection; }
        Connection* operator->() const { return m_connection.get(); }

    private:
        // The pool must outlive every lease, since each lease returns its connection through this
        // reference.
        Pool& m_pool;
        std::unique_ptr<Connection> m_connection;
    };

    Pool(std::function<std::unique_ptr<Connection>()> open, std::size_t bound)
        : m_open(std::move(open))
        , m_bound(bound)
    {
    }

    Lease take()
    {
        std::unique_lock lock(m_mutex);
        m_returned.wait(lock, [this] { return !m_idle.empty() || m_opened < m_bound; });
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(connection));
        }
        // The slot is counted before unlocking, so concurrent callers cannot open past the bound
        // while this open runs outside the lock.
        ++m_opened;
        lock.unlock();
        try {
            return Lease(*this, m_open());
        } catch (...) {
            lock.lock();
            // A failed open frees its slot and wakes one waiter, which may then try to open in its
            // place.
            --m_opened;
            m_returned.notify_one();
            throw;
        }
    }

private:
    void giveBack(std::unique_ptr<Connection> connection)
    {
        {
            std::lock_guard lock(m_mutex);
            m_idle.push_back(std::move(connection));
        }
        m_returned.notify_one();
    }

    std::function<std::unique_ptr<Connection>()> m_open;
    std::size_t m_bound;
    std::size_t m_opened = 0;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<Connection>> m_idle;
};

}
