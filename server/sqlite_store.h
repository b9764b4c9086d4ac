#pragma once

#include "server/store.h"

#include <filesystem>
#include <memory>

namespace moranda::server {

// The store in one SQLite file (WAL, full synchronisation: an accepted push survives a power cut). Cursors
// come from a counter kept on each school, raised inside the writing transaction; writers take the database's
// write lock at once, so cursors are handed out in commit order.
std::unique_ptr<ServerStore> openSqliteStore(const std::filesystem::path& file);

}
