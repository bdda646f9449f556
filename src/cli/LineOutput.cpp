#include "cli/LineOutput.h"

#include "port/basics/Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

// "No space left on device (ENOSPC)": the words for people, the name for searching.
std::string errorText(int error)
{
    std::string text = std::strerror(error);
    if (const char* name = strerrorname_np(error))
        text += std::string(" (") + name + ")";
    return text;
}

} // namespace

LineOutput::LineOutput(const std::string& path) : name(path.empty() ? "standard output" : path)
{
    if (!path.empty()) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw port::Error(port::ExitCode::Failed,
                              "cannot open " + path + " for writing: " + errorText(errno),
                              "give -o a file in a folder you may write to");
    }
    // A closed pipe must come back as EPIPE, for a quiet end, not kill the program.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousSigpipe);
}

LineOutput::~LineOutput()
{
    sigaction(SIGPIPE, &previousSigpipe, nullptr);
    if (fd != 1)
        ::close(fd);
}

void LineOutput::write(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EPIPE)
            throw OutputClosed{};
        if (written <= 0)
            throw port::Error(port::ExitCode::Failed,
                              "cannot write to " + name + ": " + errorText(written < 0 ? errno : ENOSPC) +
                                  "; the log stops here",
                              "free some space, or send the log elsewhere (-o FILE)");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool LineOutput::isTerminal() const
{
    return isatty(fd) == 1;
}

} // namespace cli
