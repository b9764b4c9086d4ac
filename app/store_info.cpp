/*
 * Prints the state of one school's database for the store-info subcommand: its key, file path,
 * schema version, the row count of each table in allTables and two outbox counts. The school is
 * chosen as in the backup command. The store is opened and getDevice is run before everything is
 * read in a single read transaction. A UserError is printed and gives exit code 2.
 */
#include "app/commands.h"

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/device.h"
#include "core/errors.h"
#include "core/key_values.h"
#include "core/random.h"
#include "core/schema.h"
#include "core/store.h"

#include <iostream>

namespace moranda::app {

int storeInfo(const std::filesystem::path& dataFolder, const std::optional<std::string>& school)
{
    LocalKeyValues local(localEntriesPath(dataFolder));
    std::string key = school ? safeSchoolKey(*school) : activeSchoolKey(local);
    SystemClock systemClock;
    AppClock clock(systemClock);
    SecureRandom random;
    try {
        Store store(schoolDatabasePath(dataFolder, key).string(), clock, random);
        // getDevice runs before the read transaction opens, and its result is not used.
        getDevice(store);
        ReadTx read(store);
        std::cout << "École : " << key << "\n";
        std::cout << "Fichier : " << store.path() << "\n";
        std::cout << "Version du schéma : " << store.schemaVersion() << "\n";
        std::cout << "Tables : " << allTables().size() << "\n";
        for (const auto& table : allTables())
            std::cout << "  " << table.name << " : " << read.count(table.name) << "\n";
        // The two outboxes are separate tables, one for the sync server and one for the online
        // copy, and are counted apart.
        std::cout << "Modifications en attente pour le serveur : " << read.count("outbox") << "\n";
        std::cout << "Modifications en attente pour la copie en ligne : " << read.count("_outbox") << "\n";
        return 0;
    } catch (const UserError& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
}

}
