#pragma once

#include "port/access/Port.h"
#include "port/basics/Pins.h"
#include "port/timing/WidthStats.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace port {

struct PulsePlan
{
    const Pin* pin = nullptr; // an output pin
    std::chrono::nanoseconds width{10'000};
    std::uint64_t count = 1;
    std::chrono::nanoseconds period{1'000'000}; // start to start; only counts when count > 1
    // Where set, each wait between two pulses goes through it: a port's owner lets the
    // programs it serves use the port meanwhile. So does a pulse longer than 20 ms, but for
    // its last 5 ms: a short pulse is never cut into. The register is read again after such a
    // wait, so that what they changed on its other pins is kept.
    std::function<bool(const std::function<bool()>& wait)> betweenPulses;
    // Where set, told the number of pulses carried out after each one, before the wait for
    // the next: what a progress display needs. It must return quickly.
    std::function<void(std::uint64_t done)> afterPulse;
};

// Throws Error(ExitCode::Usage), naming what is wrong, for a plan no port could carry out:
// an input or ground pin, a width under 1 us, a period not longer than the width.
void checkPulsePlan(const PulsePlan& plan);

struct PulseReport
{
    bool idleHigh = false; // the pin's level before the first pulse, and after the last
    WidthStats widths;     // of the pulses carried out whole, in microseconds
    // Of those, the pulses held more than 10 % or 200 us off the width asked (Tolerance.h).
    std::uint64_t outOfTolerance = 0;
    int stoppedBy = 0; // the signal that ended the train early, or 0
};

// Drives the pin to the level opposite its present one for the width, then back, count
// times, one period apart. A stop request (SIGINT, SIGTERM) ends the train at once, with
// the pin back at its idle level; the pulse it cut short is not counted. (A RealTimeScope
// around it makes the widths steadier where the process may have one.)
PulseReport drivePulses(Port& port, const PulsePlan& plan);

} // namespace port
