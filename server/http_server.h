#pragma once

#include "server/store.h"

#include <chrono>
#include <memory>
#include <string>

namespace moranda {
class Clock;
}

namespace moranda::server {

struct ServerOptions {
    std::string host = "127.0.0.1";
    // 0 picks a free port.
    int port = 8470;
    // Workstations older than this are answered 426.
    std::string minVersion = "1.0.0";
    // How long a watch waits for news before answering {"changed": false}.
    std::chrono::milliseconds watchWait { 25000 };
};

// The school server's HTTP side: the /api/sync/ routes, the version and school-key checks, the JSON refusals.
class SchoolServer {
public:
    // Binds the address at once; throws when it is taken or the minimum version is not "X.Y.Z".
    SchoolServer(ServerStore& store, const Clock& clock, const ServerOptions& options);
    ~SchoolServer();
    SchoolServer(const SchoolServer&) = delete;
    SchoolServer& operator=(const SchoolServer&) = delete;

    int port() const;
    // Serves until `stop`.
    void run();
    // Answers the waiting watchers and stops; callable from any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
