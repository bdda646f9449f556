#pragma once

#include <chrono>

namespace port {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC: never jumps with the wall clock

enum class Waiting {
    Precise, // sleeps, then spins the last stretch on the clock: for pulse widths
    Relaxed, // sleeps only, a few tens of microseconds late at worst: for sampling
};

// Returns at the deadline, or early (false) as soon as a stop is requested.
bool waitUntil(Clock::time_point deadline, Waiting how = Waiting::Precise);

// How long before a deadline a thread that sleeps elsewhere (on a timer of its own) should be
// woken, to be in time for it: what a precise wait would spin before it, learnt from how late
// sleeps end on this machine lately.
Clock::duration wakeAhead();

// A sleep elsewhere that ended late, learnt as the waits' own: a virtual machine goes through
// spells where every wake-up of an idle processor comes milliseconds late.
void learnLateWake(Clock::time_point woke, Clock::duration late);

// How long before an edge warmUp runs. After a sleep (or a long spin, on a virtual machine)
// the way to the port is cold and a write takes several times as long, and varies as much:
// rewriting a value the register holds already changes nothing on the pins, and leaves the
// edge's own write short and as long as the last ones. A cold write can itself take tens of
// microseconds, so the first rewrite comes early enough to end well before the edge, and a
// second, quick one keeps the way warm to it.
inline constexpr std::chrono::microseconds warmingLeads[] = {std::chrono::microseconds(200),
                                                             std::chrono::microseconds(20)};

// As waitUntil(deadline), calling warmUp() (a write that changes nothing) at each of the
// warmingLeads before the deadline that there is time for.
template <class WarmUp> bool waitUntilWarm(Clock::time_point deadline, WarmUp&& warmUp)
{
    for (const auto lead : warmingLeads) {
        if (deadline - Clock::now() > 2 * lead) {
            if (!waitUntil(deadline - lead))
                return false;
            warmUp();
        }
    }
    return waitUntil(deadline);
}

} // namespace port
