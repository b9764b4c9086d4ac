/*
 * Keeps, per client address, the times of recent key refusals and when any block ends, all under
 * one mutex. Both calls first drop refusals older than the window; check then answers Blocked
 * while a block lasts, Slowed with five or more refusals left in the window, and Open otherwise.
 */
#include "server/key_guard.h"

#include "core/clock.h"

#include <iostream>

namespace moranda::server {

namespace {

    // Beyond this many addresses on record, those with nothing left to remember are dropped.
    constexpr std::size_t kSweepAbove = 1024;

}

KeyGuard::KeyGuard(const Clock& clock)
    : m_clock(clock)
{
}

void KeyGuard::forgetOld(Record& record, std::int64_t now) const
{
    // A refusal exactly kWindowMs old is already gone: at now = 600000, one made at 0 is dropped.
    while (!record.refusals.empty() && record.refusals.front() <= now - kWindowMs)
        record.refusals.pop_front();
}

KeyGuard::Access KeyGuard::check(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    auto it = m_records.find(address);
    if (it == m_records.end())
        return Access::Open;
    std::int64_t now = m_clock.realNowMs();
    if (it->second.blockedUntil > now)
        return Access::Blocked;
    forgetOld(it->second, now);
    return it->second.refusals.size() >= kSlowAfter ? Access::Slowed : Access::Open;
}

void KeyGuard::refused(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    std::int64_t now = m_clock.realNowMs();
    // While more than 1024 addresses are kept, each refusal first sweeps the whole map, erasing
    // records with no recent refusal and no running block.
    if (m_records.size() > kSweepAbove) {
        for (auto it = m_records.begin(); it != m_records.end();) {
            forgetOld(it->second, now);
            bool idle = it->second.refusals.empty() && it->second.blockedUntil <= now;
            it = idle ? m_records.erase(it) : std::next(it);
        }
    }
    Record& record = m_records[address];
    forgetOld(record, now);
    record.refusals.push_back(now);
    // A running block is neither extended nor logged again; the 20th refusal within ten minutes
    // starts it.
    if (record.refusals.size() >= kBlockAfter && record.blockedUntil <= now) {
        record.blockedUntil = now + kBlockMs;
        std::cerr << "Serveur : l'adresse " << address << " est bloquée 15 minutes après " << record.refusals.size()
                  << " clés refusées." << std::endl;
    }
}

}
