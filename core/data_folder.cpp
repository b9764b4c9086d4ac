/*
 * Finds where the workstation keeps its files and builds each school's database file name from a
 * school key that has been checked first. The per-user folder follows the XDG rule, and if no home
 * folder is known it falls back to a subfolder of the working directory.
 */
#include "core/data_folder.h"

#include "core/key_values.h"
#include "core/local_keys.h"

#include <cstdlib>

namespace moranda {

std::filesystem::path defaultDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "moranda";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "moranda";
    return std::filesystem::current_path() / "moranda-donnees";
}

std::string safeSchoolKey(std::string_view key)
{
    constexpr std::string_view prefix = "ecole-";
    // The key needs at least one character after "ecole-" and at most 64 characters in all. So
    // "ecole-" alone, upper-case letters or a dash after the prefix all give "default".
    if (key.size() > prefix.size() && key.size() <= 64 && key.starts_with(prefix)) {
        bool ok = true;
        for (char c : key.substr(prefix.size()))
            ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        if (ok)
            return std::string(key);
    }
    return "default";
}

std::string activeSchoolKey(KeyValues& local) { return safeSchoolKey(local.get(localkeys::kActiveSchool).value_or("default")); }

std::filesystem::path schoolDatabasePath(const std::filesystem::path& dataFolder, std::string_view key)
{
    return dataFolder / ("moranda-" + safeSchoolKey(key) + ".sqlite");
}

std::filesystem::path localEntriesPath(const std::filesystem::path& dataFolder)
{
    return dataFolder / "poste-local.json";
}

}
