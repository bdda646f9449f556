#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace bench {

// A program the benchmark starts beside itself (a broker, a bridge): its output into a file,
// its environment this process's with some names set and some left out. Ended with SIGTERM
// and waited for when it goes.
class Spawned
{
public:
    struct Options
    {
        std::vector<std::pair<std::string, std::string>> set;
        std::vector<std::string> unset;
        std::string output = "/dev/null"; // its stdout, and its stderr unless errors is set
        std::string errors;
    };
    // Throws std::runtime_error when it cannot be started.
    Spawned(const std::vector<std::string>& argv, const Options& options);
    ~Spawned();
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return child; }
    // Whether it still runs.
    bool running();
    // Waits for its end: its exit status, or 128 and the signal that ended it (-1 once
    // running() has seen it end).
    int wait();
    // Its resident memory now (VmRSS), in MiB.
    double residentMiB() const;

private:
    pid_t child = -1;
    bool ended = false;
};

} // namespace bench
