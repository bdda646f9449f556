// The floor for timing on a busy machine: a plain process that spins on the clock to each edge's
// deadline and writes the simulated port's data register there, nothing more (no warming writes,
// no learnt sleeps). Each write is timed as the tool times its own: at its middle.
//   bench_spinedges pulses WIDTH_US PERIOD_US COUNT [--realtime]
//       a pulse train spun from start to end: each width, from the middle of the first write to
//       the middle of the second, the second's deadline WIDTH_US after the first write began
//   bench_spinedges triggers WIDTH_US PERIOD_US COUNT [--realtime]
//       as a client's triggers come: a sleep to each start (PERIOD_US apart), the code written at
//       once, a spin to the reset; the widths, and how far each code's write is from the wake
//   bench_spinedges steps APART_US COUNT [--realtime]
//       a write every APART_US, spun from start to end: each write's lateness
//   {"widths_us": [...], "lateness_us": [...], "realtime": B}
// --realtime takes SCHED_FIFO at the tool's priority (and locked memory) as the tool does, where
// the process may have it; "realtime" says whether it had it.

#include "port/access/SimPort.h"
#include "port/timing/RealTime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr std::uint8_t level = 0x2A;

struct Edges
{
    std::vector<double> widths, lateness;
};

Clock::time_point spinUntil(Clock::time_point deadline)
{
    Clock::time_point now;
    while ((now = Clock::now()) < deadline) {
    }
    return now;
}

// The write's middle.
Clock::time_point written(port::SimPort& sim, std::uint8_t value)
{
    const auto before = Clock::now();
    sim.write(port::Register::Data, value);
    return before + (Clock::now() - before) / 2;
}

// From the first write's start, as the tool times a pulse's end.
void pulse(port::SimPort& sim, Clock::time_point began, std::chrono::microseconds width, Edges& out)
{
    const auto first = written(sim, level);
    spinUntil(began + width);
    const auto second = written(sim, 0);
    out.widths.push_back(Micros(second - first).count());
    out.lateness.push_back(Micros(first - began).count());
}

Edges pulses(port::SimPort& sim, std::chrono::microseconds width, std::chrono::microseconds period,
             long count)
{
    Edges out;
    const auto start = Clock::now() + period;
    for (long n = 0; n < count; ++n)
        pulse(sim, spinUntil(start + period * n), width, out);
    return out;
}

Edges triggers(port::SimPort& sim, std::chrono::microseconds width, std::chrono::microseconds period,
               long count)
{
    Edges out;
    const auto start = Clock::now() + period;
    for (long n = 0; n < count; ++n) {
        std::this_thread::sleep_until(start + period * n);
        pulse(sim, Clock::now(), width, out);
    }
    return out;
}

Edges steps(port::SimPort& sim, std::chrono::microseconds apart, long count)
{
    Edges out;
    const auto start = Clock::now();
    for (long n = 1; n <= count; ++n) {
        const auto deadline = start + apart * n;
        spinUntil(deadline);
        out.lateness.push_back(Micros(written(sim, n % 2 ? 0x55 : 0xAA) - deadline).count());
    }
    return out;
}

void printList(const char* name, const std::vector<double>& values)
{
    std::printf("\"%s\": [", name);
    for (std::size_t i = 0; i < values.size(); ++i)
        std::printf("%s%.3f", i ? ", " : "", values[i]);
    std::printf("], ");
}

int usage()
{
    std::fprintf(stderr, "usage: bench_spinedges pulses|triggers WIDTH_US PERIOD_US COUNT [--realtime]\n"
                         "       bench_spinedges steps APART_US COUNT [--realtime]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4)
        return usage();
    const std::string mode = argv[1];
    const int figures = mode == "steps" ? 2 : 3;
    if (argc < 2 + figures || (mode != "steps" && mode != "pulses" && mode != "triggers"))
        return usage();
    std::unique_ptr<port::RealTimeScope> realTime;
    if (argc > 2 + figures && std::strcmp(argv[2 + figures], "--realtime") == 0)
        realTime = std::make_unique<port::RealTimeScope>();
    port::SimPort sim;
    const std::chrono::microseconds first(std::atol(argv[2])), second(std::atol(argv[3]));
    const Edges edges = mode == "steps"    ? steps(sim, first, std::atol(argv[3]))
                        : mode == "pulses" ? pulses(sim, first, second, std::atol(argv[4]))
                                           : triggers(sim, first, second, std::atol(argv[4]));
    const bool rt = realTime && realTime->scheduling();
    realTime.reset();
    std::printf("{");
    printList("widths_us", edges.widths);
    printList("lateness_us", edges.lateness);
    std::printf("\"realtime\": %s}\n", rt ? "true" : "false");
    return 0;
}
