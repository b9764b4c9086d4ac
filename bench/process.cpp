/*
 * Starts other programs with fork and execv and reads their standard output through a pipe. spawn
 * connects the child's stdout to the pipe and hands back the parent's read end. runCommand drains
 * that end to end of file and then waits for the child. startCommand reads only up to the first
 * newline and leaves the process running with the read end still open. Standard error is not
 * redirected.
 */
#include "bench/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace moranda::bench {

namespace {

    // The child writes its standard output into the pipe whose reading end is returned.
    pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args, int& readEnd)
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<std::string> all { program.string() };
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the atexit handlers and stdio buffers
            // copied from the parent.
            _exit(127);
        }
        // The parent closes its write end, so that read reports end of file once the child's copy
        // closes.
        close(fds[1]);
        readEnd = fds[0];
        return pid;
    }

}

bool CommandOutput::succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

CommandOutput runCommand(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    int readEnd = -1;
    pid_t pid = spawn(program, args, readEnd);
    CommandOutput result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(readEnd, buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<std::size_t>(n));
    close(readEnd);
    // Waits only after the pipe is drained, so a child with a lot of output is never blocked on a
    // full pipe.
    waitpid(pid, &result.status, 0);
    return result;
}

pid_t startCommand(const std::filesystem::path& program, const std::vector<std::string>& args, std::string& firstLine)
{
    int readEnd = -1;
    pid_t pid = spawn(program, args, readEnd);
    firstLine.clear();
    char c;
    while (read(readEnd, &c, 1) == 1 && c != '\n')
        firstLine += c;
    return pid;
}

}
