/*
 * Starts test programs as child processes with fork and execv and captures their standard output
 * through a pipe. runProgram waits for the child to end and collects its output, errors and exit
 * code. RunningProgram leaves the child running after reading its first line. ServerProgram runs
 * it in serve mode on a system-chosen loopback port and reads that port from the line.
 */
#include "tests/support/programs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <stdexcept>
#include <thread>

namespace moranda {

namespace {

    struct Started {
        pid_t pid = -1;
        int out = -1;
        // The reading end of the program's standard error, or -1 when it writes on ours.
        int errors = -1;
    };

    // argv points into the strings of all, so all must outlive execv. The child exits with 127 if
    // execv fails. The parent closes the write ends so that reads reach end of file once the child
    // exits.
    Started spawn(const std::filesystem::path& program, const std::vector<std::string>& args, bool keepErrors)
    {
        std::vector<std::string> all { program.string() };
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int outs[2];
        int errs[2] = { -1, -1 };
        if (pipe(outs) != 0 || (keepErrors && pipe(errs) != 0))
            throw std::runtime_error("pipe");
        pid_t pid = fork();
        if (pid == 0) {
            dup2(outs[1], STDOUT_FILENO);
            close(outs[0]);
            close(outs[1]);
            if (keepErrors) {
                dup2(errs[1], STDERR_FILENO);
                close(errs[0]);
                close(errs[1]);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(outs[1]);
        if (keepErrors)
            close(errs[1]);
        return { pid, outs[0], errs[0] };
    }

    // Stops at end of file or on a read error, then closes fd.
    std::string readAll(int fd)
    {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        return text;
    }

    // A child ended by a signal yields -1.
    int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    std::vector<std::string> serveArgs(const std::vector<std::string>& args)
    {
        // Port 0 lets the system pick a free port, which the server then announces.
        std::vector<std::string> all { "serve", "--listen", "127.0.0.1:0" };
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

}

ProgramOutput runProgram(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    Started started = spawn(program, args, true);
    ProgramOutput result;
    result.output = readAll(started.out);
    result.errors = readAll(started.errors);
    int status = 0;
    waitpid(started.pid, &status, 0);
    result.exitCode = exitCodeOf(status);
    return result;
}

RunningProgram::RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    Started started = spawn(program, args, false);
    m_pid = started.pid;
    m_out = started.out;
    char c;
    // Reads byte by byte so nothing past the first newline is consumed.
    while (read(m_out, &c, 1) == 1 && c != '\n')
        m_firstLine += c;
}

ServerProgram::ServerProgram(const std::filesystem::path& program, const std::vector<std::string>& args)
    : RunningProgram(program, serveArgs(args))
{
    std::smatch m;
    if (!std::regex_match(firstLine(), m, std::regex("Serveur Moranda à l'écoute sur http://127\\.0\\.0\\.1:([0-9]+)"))) {
        std::string said = firstLine();
        // stop sets m_pid to -1, so the base destructor, run when this constructor throws, skips
        // signalling.
        stop(SIGKILL);
        throw std::runtime_error("le serveur n'a pas annoncé son adresse : « " + said + " »");
    }
    // An announced address ending in ":8080" gives 8080.
    m_port = std::stoi(m[1]);
}

RunningProgram::~RunningProgram()
{
    if (m_pid > 0)
        stop(SIGTERM);
}

int RunningProgram::stop(int signal)
{
    kill(m_pid, signal);
    int status = 0;
    pid_t ended = 0;
    // Polls up to 300 times at 100 ms, about 30 seconds in all.
    for (int i = 0; i < 300 && (ended = waitpid(m_pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int code = ended == m_pid ? exitCodeOf(status) : -1;
    // On timeout the code stays -1, and the child is killed and reaped.
    if (ended == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    close(m_out);
    m_pid = -1;
    return code;
}

}
