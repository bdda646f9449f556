#include "port/timing/PulseDriver.h"

#include "port/basics/Error.h"
#include "port/timing/StopSignals.h"
#include "port/timing/Wait.h"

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

// The idle stretch of a train. Where others may use the port meanwhile, the register is read
// again afterwards and the pin kept at its idle level.
bool waitBetweenPulses(Port& port, const PulsePlan& plan, Clock::time_point until, bool idleHigh,
                       std::uint8_t& idle, std::uint8_t& active)
{
    if (!plan.betweenPulses)
        return waitUntil(until);
    if (!plan.betweenPulses([until] { return waitUntil(until); }))
        return false;
    idle = withPinLevel(*plan.pin, port.read(plan.pin->reg), idleHigh);
    active = withPinLevel(*plan.pin, idle, !idleHigh);
    return true;
}

// A long pulse lets others in too, but for its last stretch, so that its end stays on time;
// what they changed on the register's other pins is kept at the end.
bool waitOutWidth(Port& port, const PulsePlan& plan, Clock::time_point end, bool idleHigh, std::uint8_t& idle)
{
    constexpr Clock::duration ownStretch = std::chrono::milliseconds(5);
    if (!plan.betweenPulses || end - Clock::now() < 4 * ownStretch)
        return waitUntil(end);
    if (!plan.betweenPulses([end, ownStretch] { return waitUntil(end - ownStretch, Waiting::Relaxed); }))
        return false;
    idle = withPinLevel(*plan.pin, port.read(plan.pin->reg), idleHigh);
    return waitUntil(end);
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
    // first writes are the slowest) and tells how long a write takes, which the first
    // pulse's end needs. The fastest write seen is the one to count on: a write the
    // scheduler interrupted would make the next pulses short.
    Clock::duration fastestIdleWrite = Clock::duration::max();
    for (int warmUp = 0; warmUp < 3; ++warmUp) {
        const auto before = Clock::now();
        port.write(pin.reg, idle);
        fastestIdleWrite = std::min(fastestIdleWrite, Clock::now() - before);
    }

    const auto start = Clock::now();
    for (std::uint64_t n = 0; n < plan.count; ++n) {
        if (n > 0 && !waitBetweenPulses(port, plan, start + plan.period * n, report.idleHigh, idle, active))
            break;
        // The pin changes somewhere inside each write: the width runs from the middle of
        // the first write to the middle of the second. So the wait ends half a write later
        // for a slow first write, and half the second write's expected time earlier.
        const auto t0 = Clock::now();
        port.write(pin.reg, active);
        const auto t1 = Clock::now();
        const bool whole = waitOutWidth(port, plan, t0 + plan.width + ((t1 - t0) - fastestIdleWrite) / 2,
                                        report.idleHigh, idle);
        const auto t2 = Clock::now();
        port.write(pin.reg, idle);
        const auto t3 = Clock::now();
        fastestIdleWrite = std::min(fastestIdleWrite, t3 - t2);
        if (!whole)
            break;
        report.widths.add(microseconds((t2 - t0) + (t3 - t1)) / 2);
    }
    if (report.widths.count() < plan.count)
        report.stoppedBy = stopSignal();
    return report;
}

} // namespace port
