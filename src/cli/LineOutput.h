#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace cli {

// The reader of the output went away (`watch | head -3`): the user has what they wanted,
// so this ends the command quietly, not as an error.
struct OutputClosed
{
};

// Where watch writes: standard output, or a file (-o). Each piece goes out in one write,
// at once, so that a pipe or `tail -f` sees every change as it happens.
class LineOutput
{
public:
    // path empty: standard output. Throws port::Error(Failed) for a file it cannot open.
    explicit LineOutput(const std::string& path);
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Throws OutputClosed, or port::Error(Failed) naming the cause (a full disk: ENOSPC).
    void write(std::string_view text);
    bool isTerminal() const;

private:
    std::string name;
    int fd = 1;
    struct sigaction previousSigpipe;
};

} // namespace cli
