#include "port/timing/PulseDriver.h"

#include "port/basics/Error.h"
#include "port/timing/StopSignals.h"
#include "port/timing/Tolerance.h"
#include "port/timing/Wait.h"
#include "port/timing/WriteTimes.h"

#include <algorithm>
#include <string>

namespace port {

namespace {

using namespace std::chrono_literals;

double microseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::micro>(span).count();
}

} // namespace

void checkPulsePlan(const PulsePlan& plan)
{
    const Pin& pin = *plan.pin;
    if (pin.direction != Direction::Output)
        throw Error(ExitCode::Usage,
                    "pin " + std::to_string(pin.number) + " (" + std::string(pin.name) +
                        ") is not an output: pulse drives D0-D7 (pins 2-9), nStrobe (1), nAutoFd (14), "
                        "nInit (16) or nSelectIn (17)");
    if (plan.width < 1us)
        throw Error(ExitCode::Usage, "a pulse must be at least 1us wide (--width)");
    if (plan.count > 1 && plan.period <= plan.width)
        throw Error(ExitCode::Usage,
                    "--period must be longer than --width, or the pulses would merge into one");
}

namespace {

// Waits for the deadline, writing the value the register holds already a moment before it.
bool waitWarm(Port& port, const Pin& pin, std::uint8_t present, Clock::time_point deadline)
{
    return waitUntilWarm(deadline, [&port, &pin, present] { port.write(pin.reg, present); });
}

// What others changed on the register's other pins while they had the port is kept: the
// pin's two values are taken again from the register.
void rereadAround(Port& port, const Pin& pin, bool idleHigh, std::uint8_t& idle, std::uint8_t& active)
{
    idle = withPinLevel(pin, port.read(pin.reg), idleHigh);
    active = withPinLevel(pin, idle, !idleHigh);
}

// The idle stretch of a train. Where others may use the port meanwhile, they have it but for
// the stretch before the next edge, which stays the train's own so that the edge is on time.
bool waitBetweenPulses(Port& port, const PulsePlan& plan, Clock::time_point until, bool idleHigh,
                       std::uint8_t& idle, std::uint8_t& active)
{
    if (plan.betweenPulses) {
        const auto othersUntil = until - std::min<Clock::duration>(500us, (until - Clock::now()) / 2);
        if (!plan.betweenPulses([othersUntil] { return waitUntil(othersUntil, Waiting::Relaxed); }))
            return false;
        rereadAround(port, *plan.pin, idleHigh, idle, active);
    }
    return waitWarm(port, *plan.pin, idle, until);
}

// A long pulse lets others in too, but for its last stretch, so that its end stays on time.
bool waitOutWidth(Port& port, const PulsePlan& plan, Clock::time_point end, bool idleHigh, std::uint8_t& idle,
                  std::uint8_t& active)
{
    constexpr Clock::duration ownStretch = std::chrono::milliseconds(5);
    if (plan.betweenPulses && end - Clock::now() >= 4 * ownStretch) {
        if (!plan.betweenPulses([end, ownStretch] { return waitUntil(end - ownStretch, Waiting::Relaxed); }))
            return false;
        rereadAround(port, *plan.pin, idleHigh, idle, active);
    }
    return waitWarm(port, *plan.pin, active, end);
}

} // namespace

PulseReport drivePulses(Port& port, const PulsePlan& plan)
{
    const Pin& pin = *plan.pin;
    std::uint8_t idle = port.read(pin.reg);
    PulseReport report;
    report.idleHigh = pinIsHigh(pin, idle);
    std::uint8_t active = withPinLevel(pin, idle, !report.idleHigh);

    // Writing the idle value changes nothing on the pin, but warms the way to the port (the
    // first writes are the slowest, several times as slow under a loaded machine's first
    // faults) and tells how long a write takes, which each pulse's end needs: the fastest of
    // these is the first guess.
    Clock::duration fastestIdleWrite = Clock::duration::max();
    for (int warmUp = 0; warmUp < warmUpWrites; ++warmUp) {
        const auto before = Clock::now();
        port.write(pin.reg, idle);
        fastestIdleWrite = std::min(fastestIdleWrite, Clock::now() - before);
    }
    WriteTimes writeTimes(fastestIdleWrite);

    const auto start = Clock::now();
    for (std::uint64_t n = 0; n < plan.count; ++n) {
        if (n > 0 && !waitBetweenPulses(port, plan, start + plan.period * n, report.idleHigh, idle, active))
            break;
        // The pin changes somewhere inside each write: the width runs from the middle of
        // the first write to the middle of the second. So the second write starts half the
        // first write's time after the width has run from the first write's start, less
        // half the time the second one takes at least.
        const auto t0 = Clock::now();
        port.write(pin.reg, active);
        const auto t1 = Clock::now();
        writeTimes.add(t1 - t0);
        const bool whole = waitOutWidth(port, plan, t0 + plan.width + ((t1 - t0) - writeTimes.quickest()) / 2,
                                        report.idleHigh, idle, active);
        const auto t2 = Clock::now();
        port.write(pin.reg, idle);
        const auto t3 = Clock::now();
        writeTimes.add(t3 - t2);
        if (!whole)
            break;
        const double widthUs = microseconds((t2 - t0) + (t3 - t1)) / 2;
        report.widths.add(widthUs);
        report.outOfTolerance += widthOutOfTolerance(plan.width, widthUs) ? 1 : 0;
        if (plan.afterPulse)
            plan.afterPulse(n + 1);
    }
    if (report.widths.count() < plan.count)
        report.stoppedBy = stopSignal();
    return report;
}

} // namespace port
