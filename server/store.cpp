#include "server/store.h"

#include "server/pg_store.h"
#include "server/sqlite_store.h"

namespace moranda::server {

std::unique_ptr<ServerStore> openStore(const std::filesystem::path& dataDir, const std::string& databaseUrl)
{
    if (!databaseUrl.empty())
        return openPostgresStore(databaseUrl);
    std::filesystem::create_directories(dataDir);
    return openSqliteStore(dataDir / "moranda-server.sqlite");
}

}
