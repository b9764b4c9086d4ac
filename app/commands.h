#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace moranda::app {

// Prints the school key, schema version, row count of every table and the pending outbox entries of a
// school's database, opened as the application opens it. Returns the process exit code.
int storeInfo(const std::filesystem::path& dataFolder, const std::optional<std::string>& school);

}
