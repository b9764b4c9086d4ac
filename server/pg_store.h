#pragma once

#include "server/store.h"

#include <memory>
#include <string>

namespace moranda::server {

// The store in a PostgreSQL database, shared by any number of server instances. Cursors come from one
// sequence; a push holds a per-school advisory lock until its commit, so within a school the cursors are
// handed out in commit order. Each push that writes notifies the channel the instances listen on, so their
// watchers wake as well.
std::unique_ptr<ServerStore> openPostgresStore(const std::string& url);

}
