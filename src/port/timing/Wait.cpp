#include "port/timing/Wait.h"

#include "port/timing/StopSignals.h"

#include <algorithm>
#include <ctime>

namespace port {

namespace {

using namespace std::chrono_literals;

// A sleep ends up to this much late (timer slack, wake-up): the last stretch is spun.
constexpr auto spinStretch = 200us;
// Longest single sleep, so a stop request that lands just before one is still seen soon.
constexpr auto longestSleep = 20ms;

void sleepFor(Clock::duration span)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
    const timespec request{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // A signal cuts it short (EINTR): the caller's loop looks at the stop request again.
    nanosleep(&request, nullptr);
}

} // namespace

bool waitUntil(Clock::time_point deadline, Waiting how)
{
    const auto spin = how == Waiting::Precise ? Clock::duration(spinStretch) : Clock::duration::zero();
    for (;;) {
        if (stopSignal() != 0)
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return true;
        const auto left = deadline - now;
        if (left > spin)
            sleepFor(std::min<Clock::duration>(left - spin, longestSleep));
    }
}

} // namespace port
