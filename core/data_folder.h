#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace moranda {

class KeyValues;

// The per-user data folder: $XDG_DATA_HOME/moranda, else ~/.local/share/moranda.
std::filesystem::path defaultDataFolder();
// The school key becomes part of a file name: only "default" and the keys the application makes
// ("ecole-" then lower-case letters and digits) are accepted; anything else reads as "default".
std::string safeSchoolKey(std::string_view key);
// The active school's key from `mo.activeSchool`, "default" when absent or unreadable.
std::string activeSchoolKey(KeyValues& local);
// moranda-<key>.sqlite in the data folder.
std::filesystem::path schoolDatabasePath(const std::filesystem::path& dataFolder, std::string_view key);
// The file of the workstation's local key-value entries.
std::filesystem::path localEntriesPath(const std::filesystem::path& dataFolder);

}
