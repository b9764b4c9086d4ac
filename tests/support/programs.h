#pragma once

// Other programs that the tests and the benchmarks run beside them: a command run to its end, and the school
// server listening on a free port of the loopback until it is stopped. No test framework here, so that the
// benchmarks use the very same code.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace moranda {

struct ProgramOutput {
    // The exit code, or -1 when the program ended on a signal.
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// Runs `program args...` to its end and returns what it wrote on its standard output and error.
ProgramOutput runProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

// `program args...` kept running: the constructor returns once the program has written its first line
// (`firstLine()`), the destructor stops it with SIGTERM.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    const std::string& firstLine() const { return m_firstLine; }
    pid_t pid() const { return m_pid; }

    // Sends the signal and returns the exit code once the program has ended: -1 when it ended on a signal
    // or had to be killed after thirty seconds.
    int stop(int signal);

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_firstLine;
};

// `program serve --listen 127.0.0.1:0 args...`: the constructor returns once the server has announced the port
// it listens on (and throws with what it said instead).
class ServerProgram : public RunningProgram {
public:
    ServerProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

    int port() const { return m_port; }

private:
    int m_port = 0;
};
}
