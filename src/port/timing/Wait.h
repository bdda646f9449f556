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

} // namespace port
