#pragma once
// Runs a program with an argument vector, without a shell, and collects what it writes to
// standard output: a path with a space, a quote or a dollar sign stays one argument, as given.

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// The program's exit status; -1 when it could not be started or a signal ended it. The program
// is looked up in PATH unless its name holds a '/'; standard error stays the caller's.
inline int RunProgramForOutput(const std::vector<std::string>& arguments, std::vector<uint8_t>& output)
{
    output.clear();
    if (arguments.empty())
        return -1;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the copy open across exec, unlike the pipe's own ends.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (spawned != 0)
    {
        close(ends[0]);
        return -1;
    }
    uint8_t buffer[4096];
    for (;;)
    {
        const ssize_t got = read(ends[0], buffer, sizeof buffer);
        if (got > 0)
            output.insert(output.end(), buffer, buffer + got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
