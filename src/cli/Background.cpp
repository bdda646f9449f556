/*
 * Splits the process in two with fork and joins the halves by a pipe. The child finishes its setup
 * and calls backgroundInPlace, which sends one byte. The parent waits for that byte, or for the
 * pipe's end, and reports the PID or the child's status.
 */
#include "cli/Background.h"

#include "cli/Output.h"
#include "port/basics/Error.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace cli {

namespace {

int readyWrite = -1; // in the process that went on, until it is in place

// _Exit skips exit handlers and static destructors, and the flushing of buffered output with them,
// hence the explicit flush; output that failed turns the status into Failed.
[[noreturn]] void leave(int status)
{
    std::fflush(stdout);
    std::_Exit(std::ferror(stdout) ? static_cast<int>(port::ExitCode::Failed) : status);
}

// The status of a child that ended before it was in place, as a shell gives it.
int statusOf(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by signal 15 gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : static_cast<int>(port::ExitCode::Failed);
}

[[noreturn]] void waitForChild(pid_t child, int readyRead, bool json)
{
    char ready = 0;
    ssize_t n;
    while ((n = ::read(readyRead, &ready, 1)) < 0 && errno == EINTR) {
    }
    // Zero bytes means the child ended without reporting.
    if (n != 1)
        leave(statusOf(child));
    const std::string pid = std::to_string(child);
    if (json)
        printJson(nlohmann::ordered_json{{"background", true}, {"pid", child}, {"stop", "kill " + pid}});
    else
        printLine("running in the background as PID " + pid + "; stop it with: kill " + pid);
    leave(0);
}

} // namespace

void goToBackground(bool json)
{
    // Text still buffered here would be copied by fork and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw port::Error(port::ExitCode::Failed,
                          std::string("cannot go to the background: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child < 0)
        throw port::Error(port::ExitCode::Failed,
                          std::string("cannot go to the background: ") + std::strerror(errno),
                          "run it without --background, e.g. with & after it");
    // The parent drops its own write end, or its read would never see the pipe close.
    if (child > 0) {
        ::close(ready[1]);
        waitForChild(child, ready[0], json);
    }
    ::close(ready[0]);
    readyWrite = ready[1];
    setsid(); // Ctrl-C and the terminal's hangup are the terminal's session's, no longer ours
}

void backgroundInPlace()
{
    if (readyWrite < 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    const int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nowhere >= 0) {
        dup2(nowhere, STDIN_FILENO);
        dup2(nowhere, STDOUT_FILENO);
        dup2(nowhere, STDERR_FILENO);
        ::close(nowhere);
    }
    // Sent after the redirection, so that the caller's output is released before the parent exits.
    [[maybe_unused]] const ssize_t n = ::write(readyWrite, "r", 1);
    ::close(readyWrite);
    readyWrite = -1;
}

} // namespace cli
