#pragma once

// Other programs the benchmarks run beside them: the reference programs and the school server.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace moranda::bench {

struct CommandOutput {
    std::string out;
    // The program's exit status as waitpid gives it.
    int status = 0;
    bool succeeded() const;
};

// Runs a program to its end and returns what it wrote on its standard output.
CommandOutput runCommand(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts a program that keeps running (a server) and returns once it has written its first line, which
// `firstLine` receives. The caller stops the process.
pid_t startCommand(const std::filesystem::path& program, const std::vector<std::string>& args, std::string& firstLine);

}
