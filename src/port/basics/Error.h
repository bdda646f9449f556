#pragma once

#include <stdexcept>
#include <string>

namespace port {

// The exit status a failure leads to; the companion's scripts rely on these numbers.
enum class ExitCode : int {
    Done = 0,
    Failed = 1,   // the operation itself failed
    Usage = 2,    // bad usage or value; nothing was touched
    NoAccess = 3, // the port exists but may not be reached this way
    NoPort = 4,   // no such port
};

// A failure as the user is told of it: what happened, and the one command (or step)
// that fixes it, when there is one.
class Error : public std::runtime_error
{
public:
    Error(ExitCode code, const std::string& message, std::string fix = {})
        : std::runtime_error(message), exitCode(code), fixText(std::move(fix))
    {
    }
    ExitCode code() const noexcept { return exitCode; }
    const std::string& fix() const noexcept { return fixText; }

private:
    ExitCode exitCode;
    std::string fixText;
};

} // namespace port
