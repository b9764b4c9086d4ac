#pragma once

// The synchronisation exchanges of the workstations with their school: hello, push, pull and watch. Requests
// arrive here with their school already known from its key; the answers are the JSON bodies sent back.

#include "core/json.h"
#include "server/store.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace moranda {
class Clock;
}

namespace moranda::server {

class ChangeSignal;

// A request whose body or query is not what the exchange expects; the message completes
// "Requête invalide : ".
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PullRequest {
    std::int64_t since = 0;
    std::string deviceId;
    bool includeOwn = false;
    std::size_t maxBytes = 2 * 1024 * 1024;
};

class SyncService {
public:
    static constexpr std::size_t kMinPageBytes = 64 * 1024;
    static constexpr std::size_t kMaxPageBytes = 8 * 1024 * 1024;

    SyncService(ServerStore& store, ChangeSignal& signal, const Clock& clock);

    // {name, records}: `records` counts every row the server keeps for the school, deletion marks included.
    Json hello(const School& school);
    // Decides each change in one transaction; see the rules in sync_service.cpp.
    Json push(const School& school, const Json& body);
    // One page of rows changed since the cursor, as JSON text.
    std::string pull(const School& school, const PullRequest& request);
    // Whether a row newer than `since` written by another workstation exists: what a watch waits for, asked
    // again each time the school's change signal moves.
    bool newerElsewhere(const School& school, std::int64_t since, const std::string& deviceId);

private:
    std::string serverTime() const;

    ServerStore& m_store;
    ChangeSignal& m_signal;
    const Clock& m_clock;
};

}
