/*
 * Starts a child program with posix_spawnp, with its own environment and redirected output, and
 * sees that it is reaped. A process may be waited for once, so running(), wait() and the
 * destructor share the ended flag: whichever collects the child first sets it or is the last to
 * act, and no later call waits on a pid the kernel may have reused.
 */
#include "Spawned.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace bench {

namespace {

bool named(const char* entry, const std::string& name)
{
    // The '=' check keeps a longer name from matching: PATH fits PATH=/bin but not PATHS=/bin.
    return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> environment(const Spawned::Options& options)
{
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const auto replaced = [&](const std::string& name) { return named(*e, name); };
        // Entries to be replaced are dropped as well, so each appears once with its new value. A
        // name in both lists ends up set.
        if (std::none_of(options.unset.begin(), options.unset.end(), replaced) &&
            std::none_of(options.set.begin(), options.set.end(),
                         [&](const auto& each) { return named(*e, each.first); }))
            out.push_back(*e);
    }
    for (const auto& [name, value] : options.set)
        out.push_back(name + "=" + value);
    return out;
}

} // namespace

Spawned::Spawned(const std::vector<std::string>& argv, const Options& options)
{
    // envp and argp point into these strings, so both vectors must stay alive and unchanged until
    // the spawn returns.
    std::vector<std::string> env = environment(options), args = argv;
    std::vector<char*> envp, argp;
    for (std::string& each : env)
        envp.push_back(each.data());
    envp.push_back(nullptr);
    for (std::string& each : args)
        argp.push_back(each.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order: descriptor 1 is already the output file here, so stderr shares
    // its offset and neither overwrites the other.
    if (options.errors.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    // The error code is the return value, not errno.
    const int error = posix_spawnp(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
}

Spawned::~Spawned()
{
    // running() reaps a child that has already ended, so the signal goes only to one not yet
    // collected.
    if (running())
        kill(child, SIGTERM);
    if (!ended)
        waitpid(child, nullptr, 0);
}

bool Spawned::running()
{
    // With WNOHANG, waitpid gives 0 while the child runs. The exit status is dropped here, hence
    // the -1 from a later wait().
    if (!ended && waitpid(child, nullptr, WNOHANG) == child)
        ended = true;
    return !ended;
}

int Spawned::wait()
{
    int status = 0;
    if (ended || waitpid(child, &status, 0) != child)
        return -1;
    ended = true;
    // An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double Spawned::residentMiB() const
{
    const std::string path = "/proc/" + std::to_string(child) + "/status";
    long kib = -1;
    if (std::FILE* status = std::fopen(path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                kib = std::strtol(line + 6, nullptr, 10);
        std::fclose(status);
    }
    // 51200 KiB gives 50. Without a VmRSS line, as for an ended child, the result is slightly
    // below zero.
    return static_cast<double>(kib) / 1024.0;
}

} // namespace bench
