#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace moranda::app {

// Prints the school key, schema version, row count of every table and the pending outbox entries of a
// school's database, opened as the application opens it. Returns the process exit code.
int storeInfo(const std::filesystem::path& dataFolder, const std::optional<std::string>& school);

// `moranda backup export|inspect|restore`: the backup file of a school from a terminal, the password read from
// the terminal or the standard input. `confirmation` is the school name typed for a foreign school's file.
int backupCommand(const std::filesystem::path& dataFolder, const std::optional<std::string>& school,
    const std::string& action, const std::filesystem::path& file, const std::string& confirmation);

enum class Display { Never, WhenAvailable };

// Starts the screens' server on the data folder, then opens the window on it when a display is there, or
// prints the address to open in a browser. Runs until the window closes or the process is interrupted.
int runScreens(const std::filesystem::path& dataFolder, int port, Display display);

}
