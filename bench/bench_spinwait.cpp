// The floor for `voltarix-port pulse`'s widths: a bare spin on the clock to the same deadlines,
// with no port and no sleep. Prints what the tool's --json prints about its widths:
//   bench_spinwait WIDTH_US PERIOD_US COUNT [--realtime] [--writes]
//   {"asked_us": W, "achieved_us": [...], "realtime": B, "memory_locked": B}
// --realtime takes the same real-time scheduling and locked memory as the tool, where granted;
// without it, this is a plain process, as bare as a spin gets. --writes writes the simulated
// port's data register at each edge, as the tool does, and measures each width as the tool
// does (middle of one write to the middle of the other): the spin with the writes' own spread.

#include "port/access/SimPort.h"
#include "port/timing/RealTime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

Clock::time_point spinUntil(Clock::time_point deadline)
{
    Clock::time_point now;
    while ((now = Clock::now()) < deadline) {
    }
    return now;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_spinwait WIDTH_US PERIOD_US COUNT [--realtime]\n");
        return 2;
    }
    const std::chrono::microseconds width(std::atol(argv[1])), period(std::atol(argv[2]));
    const long count = std::atol(argv[3]);
    std::unique_ptr<port::RealTimeScope> realTime;
    std::unique_ptr<port::SimPort> sim;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--realtime") == 0)
            realTime = std::make_unique<port::RealTimeScope>();
        else if (std::strcmp(argv[i], "--writes") == 0)
            sim = std::make_unique<port::SimPort>();
    }
    std::vector<double> widths;
    widths.reserve(static_cast<std::size_t>(count));
    const auto start = Clock::now();
    for (long n = 0; n < count; ++n) {
        const auto t0 = spinUntil(start + period * n);
        if (!sim) {
            const auto t1 = spinUntil(t0 + width);
            widths.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            continue;
        }
        sim->write(port::Register::Data, 1);
        const auto t1 = Clock::now();
        const auto t2 = spinUntil(t0 + width);
        sim->write(port::Register::Data, 0);
        const auto t3 = Clock::now();
        widths.push_back(std::chrono::duration<double, std::micro>((t2 - t0) + (t3 - t1)).count() / 2);
    }
    const bool rt = realTime && realTime->scheduling(), locked = realTime && realTime->memoryLocked();
    realTime.reset();
    std::printf("{\"asked_us\": %ld, \"achieved_us\": [", static_cast<long>(width.count()));
    for (std::size_t i = 0; i < widths.size(); ++i)
        std::printf("%s%.3f", i ? ", " : "", widths[i]);
    std::printf("], \"realtime\": %s, \"memory_locked\": %s}\n", rt ? "true" : "false",
                locked ? "true" : "false");
    return 0;
}
