/*
 * Starts one child process per event, up to a set number at once, and queues, skips or drops the
 * events beyond that. An event is turned into text on arrival, then either started or kept in a
 * first-in, first-out queue. Starting finds the program, fills a pipe for its input and forks; a
 * second pipe brings back a failed exec. Ended children are collected by pid, and each freed slot
 * is refilled from the queue, so events wait only while all slots are taken.
 */
#include "port/events/CommandRunner.h"

#include "port/access/ProcessorPorts.h"
#include "port/basics/Values.h"
#include "port/events/EventText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
            // Compares whole names up to the "=", so a setting PIN=1 replaces PIN=0 but leaves
            // PINS=2 alone.
            return std::string_view(s).substr(0, s.find('=')) == name;
        });
        if (!replaced)
            all.emplace_back(entry);
    }
    all.insert(all.end(), settings.begin(), settings.end());
    return all;
}

// The result points into the strings, so they must outlive it and stay unchanged; execve() needs
// the closing null.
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
    // Close-on-exec keeps these descriptors out of the started programs; the child passes the line
    // on through a duplicate at descriptor 0.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const std::string line = json + "\n";
    // A partial write counts as failure, so a command never gets half a line. Closing the write
    // end next gives the reader end of file after the line.
    const bool written = ::write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fds[1]);
    if (!written) {
        ::close(fds[0]);
        return -1;
    }
    return fds[0];
}

// The program a command names: a path as it is, else the first executable of that name on PATH;
// empty when there is none.
std::string programPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    // An empty PATH is treated like an unset one.
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        // An empty entry, as between the colons of "/usr/bin::/bin", means the current directory.
        const std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos)
            return {};
        folders.remove_prefix(end + 1);
    }
}

// In the child, between fork and exec: only calls that are safe there. The command starts as
// from a shell (default signal handling, nothing blocked), with none of the processor port
// access that direct I/O gave this process: ioperm's grant is inherited across fork and exec.
[[noreturn]] void execInChild(const char* program, char** argv, char** envp, int input, int failure)
{
    ::dup2(input, STDIN_FILENO);
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    // Exec resets handled signals by itself but leaves ignored ones ignored, hence the explicit
    // reset.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
        ::sigaction(s, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    dropProcessorPorts();
    ::execve(program, argv, envp);
    // Saved before the write, which could change errno.
    const int error = errno;
    [[maybe_unused]] const ssize_t said = ::write(failure, &error, sizeof error);
    ::_exit(127);
}

// Starts the program; 0, or the errno of what failed (exec's own, told through a pipe that
// closes on a successful exec).
int spawn(const std::string& program, char** argv, char** envp, int input, pid_t& pid)
{
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0)
        return errno;
    pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(failure[0]);
        ::close(failure[1]);
        return error;
    }
    if (pid == 0)
        execInChild(program.c_str(), argv, envp, input, failure[1]);
    ::close(failure[1]);
    int error = 0;
    ssize_t got = 0;
    // Waits until exec succeeds or fails. The parent has closed its own write end by now;
    // otherwise end of file would never arrive.
    do
        got = ::read(failure[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(failure[0]);
    // End of file means exec closed the pipe and the program runs; a full int is the child's
    // errno, such as 2 for ENOENT.
    if (got != static_cast<ssize_t>(sizeof error))
        return 0;
    int status = 0;
    // Collects the child that failed to exec, so it leaves no zombie and its status 127 is not
    // reported as a run.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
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
    // With 0 no event could ever start, and the busy branch would read the front of an empty list.
    this->policy.parallel = std::max<std::size_t>(this->policy.parallel, 1);
}

CommandRunner::~CommandRunner()
{
    // Collects without reporting, and events still queued are discarded; finish() is the way to
    // have both handled.
    for (const Running& r : running) {
        int status = 0;
        while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void CommandRunner::handle(const PinEvent& event)
{
    // Must come first: it frees slots and gives them to queued events, so a slot still free below
    // means the queue is empty and this event overtakes none.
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
    // A limit of 0 drops every event that finds all slots taken.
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
        // Asks for this pid alone, so other children of the process are left to their owners. 0
        // means it is still running.
        const pid_t pid = ::waitpid(running[i].pid, &status, WNOHANG);
        if (pid == running[i].pid) {
            // Copied because the erase destroys the entry. The index stays put, as the next entry
            // has moved into its place.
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
    // Clearing the queue first keeps the loop below from starting anything new.
    if (!runWaiting && !waiting.empty()) {
        report(std::to_string(waiting.size()) + " waiting events not run: stopped before their turn", "");
        waiting.clear();
    }
    while (!running.empty()) {
        int status = 0;
        const pid_t pid = ::waitpid(running.front().pid, &status, 0);
        // Interrupted by a signal: the same child is waited for again.
        if (pid < 0 && errno == EINTR)
            continue;
        const Running done = running.front();
        running.erase(running.begin());
        // If the wait failed otherwise, the entry is still removed, so the loop ends, but there is
        // no status to report.
        if (pid == done.pid)
            ended(done, status);
        if (runWaiting)
            startWaiting();
    }
}

void CommandRunner::startWaiting()
{
    // A start that fails takes no slot, so the loop goes on to the next event.
    while (!waiting.empty() && running.size() < policy.parallel) {
        const Waiting next = std::move(waiting.front());
        waiting.pop_front();
        start(next);
    }
}

void CommandRunner::start(const Waiting& event)
{
    // Looked up for each event, so a program installed or removed meanwhile is noticed.
    const std::string program = programPath(command.front());
    if (program.empty()) {
        report(event.title + ": could not run " + quoted(command.front()) + ": " + errnoName(ENOENT),
               "give the command's full path, and check that it exists and is executable");
        return;
    }
    const int input = stdinHolding(event.json);
    if (input < 0) {
        report(event.title + ": could not make the command's standard input: " + errnoName(errno),
               "too many open files? see 'ulimit -n'");
        return;
    }
    // Local copies give exec writable strings that live until spawn() returns; the child has its
    // own memory after the fork.
    std::vector<std::string> arguments = command;
    std::vector<std::string> environment = environmentWith(event.environment);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = 0;
    const int error = spawn(program, argv.data(), envp.data(), input, pid);
    ::close(input);
    if (error != 0) {
        report(event.title + ": could not run " + quoted(command.front()) + ": " + errnoName(error),
               "give the command's full path, and check that it exists and is executable");
        return;
    }
    // Recorded only after a successful exec, so each entry is a child still to be collected.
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
