#include "port/events/CommandRunner.h"

#include "port/basics/Values.h"
#include "port/events/EventText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace port {

namespace {

// Ours, with the event's settings in place of any of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings)
{
    std::vector<std::string> all;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry = *e;
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
            return std::string_view(s).substr(0, s.find('=')) == name;
        });
        if (!replaced)
            all.emplace_back(entry);
    }
    all.insert(all.end(), settings.begin(), settings.end());
    return all;
}

std::vector<char*> pointers(std::vector<std::string>& words)
{
    std::vector<char*> p;
    for (std::string& w : words)
        p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

// The event's line, already in a pipe the command reads as its standard input: written before
// the command starts, so that one which never reads it (or has ended) costs us nothing, and
// no SIGPIPE can come of it. A line is far shorter than a pipe's buffer.
int stdinHolding(const std::string& json)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const std::string line = json + "\n";
    const bool written = ::write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fds[1]);
    if (!written) {
        ::close(fds[0]);
        return -1;
    }
    return fds[0];
}

// The command starts as from a shell: default signal handling, nothing blocked.
void plainSignals(posix_spawnattr_t& attributes)
{
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
        sigaddset(&defaults, s);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

std::string errnoName(int error)
{
    return std::string(std::strerror(error)) + (error == ENOENT   ? " (ENOENT)"
                                                : error == EACCES ? " (EACCES)"
                                                                  : "");
}

} // namespace

CommandRunner::CommandRunner(std::vector<std::string> command, RunPolicy policy,
                             std::function<void(const std::string&, const std::string&)> report)
    : command(std::move(command)), policy(policy), report(std::move(report))
{
    this->policy.parallel = std::max<std::size_t>(this->policy.parallel, 1);
}

CommandRunner::~CommandRunner()
{
    for (const Running& r : running) {
        int status = 0;
        while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void CommandRunner::handle(const PinEvent& event)
{
    reap();
    Waiting next{eventTitle(event), eventJson(event), eventEnvironment(event)};
    if (running.size() < policy.parallel) {
        start(next);
        return;
    }
    if (policy.skipWhenBusy) {
        report(next.title + " skipped: the command is still running for " + running.front().title, "");
        return;
    }
    if (waiting.size() >= policy.queueLimit) {
        report(next.title + " dropped: " + std::to_string(waiting.size()) +
                   " events already wait for the command",
               "the command takes longer than events come: make it quicker, or use --skip or --parallel N");
        return;
    }
    waiting.push_back(std::move(next));
}

void CommandRunner::reap()
{
    for (std::size_t i = 0; i < running.size();) {
        int status = 0;
        const pid_t pid = ::waitpid(running[i].pid, &status, WNOHANG);
        if (pid == running[i].pid) {
            const Running done = running[i];
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            ended(done, status);
        } else {
            ++i;
        }
    }
    startWaiting();
}

void CommandRunner::finish(bool runWaiting)
{
    if (!runWaiting && !waiting.empty()) {
        report(std::to_string(waiting.size()) + " waiting events not run: stopped before their turn", "");
        waiting.clear();
    }
    while (!running.empty()) {
        int status = 0;
        const pid_t pid = ::waitpid(running.front().pid, &status, 0);
        if (pid < 0 && errno == EINTR)
            continue;
        const Running done = running.front();
        running.erase(running.begin());
        if (pid == done.pid)
            ended(done, status);
        if (runWaiting)
            startWaiting();
    }
}

void CommandRunner::startWaiting()
{
    while (!waiting.empty() && running.size() < policy.parallel) {
        const Waiting next = std::move(waiting.front());
        waiting.pop_front();
        start(next);
    }
}

void CommandRunner::start(const Waiting& event)
{
    const int input = stdinHolding(event.json);
    if (input < 0) {
        report(event.title + ": could not make the command's standard input: " + errnoName(errno),
               "too many open files? see 'ulimit -n'");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    plainSignals(attributes);
    std::vector<std::string> arguments = command;
    std::vector<std::string> environment = environmentWith(event.environment);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    if (error != 0) {
        report(event.title + ": could not run " + quoted(command.front()) + ": " + errnoName(error),
               "give the command's full path, and check that it exists and is executable");
        return;
    }
    running.push_back({pid, event.title});
}

void CommandRunner::ended(const Running& run, int status)
{
    const std::string what = run.title + ": " + quoted(command.front());
    if (WIFEXITED(status))
        report(what + " exited with status " + std::to_string(WEXITSTATUS(status)), "");
    else if (WIFSIGNALED(status))
        report(what + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                   std::string(strsignal(WTERMSIG(status))) + ")",
               "");
}

} // namespace port
