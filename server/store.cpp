/*
 * Chooses the backend: a non-empty database URL selects PostgreSQL, and the data directory is then
 * left untouched.
 */
#include "server/store.h"

#include "server/pg_store.h"
#include "server/sqlite_store.h"

#include <stdexcept>

namespace moranda::server {

std::unique_ptr<ServerStore> openStore(const std::filesystem::path& dataDir, const std::string& databaseUrl)
{
    if (!databaseUrl.empty())
        return openPostgresStore(databaseUrl);
    std::error_code error;
    // The error_code overload reports failure instead of throwing; a directory that already exists
    // is not an error.
    std::filesystem::create_directories(dataDir, error);
    if (error)
        throw std::runtime_error("Impossible de créer le dossier de données du serveur (" + dataDir.string()
            + ") : vérifiez le chemin et que le compte qui lance moranda-server peut y écrire.");
    return openSqliteStore(dataDir / "moranda-server.sqlite");
}

}
