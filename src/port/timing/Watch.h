#pragma once

#include "port/access/Port.h"
#include "port/timing/ChangeRecorder.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace port {

struct WatchPlan
{
    std::vector<Register> registers{Register::Status}; // each at most once
    std::chrono::nanoseconds interval{1'000'000};      // 0: as fast as the port answers
    std::optional<std::chrono::nanoseconds> duration;
    std::optional<std::uint64_t> count; // changed samples to log, the first one included
    // Called between register accesses, never during one: at least every 256 samples flat
    // out and after each logged change, and after each sample at an interval. Whoever shares
    // the port with other programs lets them in here.
    std::function<void()> betweenBatches;
};

// What a watch did, for those who measure the port's pace.
struct WatchSummary
{
    std::uint64_t samples = 0;
    std::uint64_t changedSamples = 0;
    std::chrono::nanoseconds elapsed{0};
};

// Samples the registers every interval, from the first sample on, and hands each change to
// the sink, until the duration has passed, count samples have logged a change, or a stop is
// requested (SIGINT, SIGTERM: the log is then as complete as the other two ways).
WatchSummary watch(Port& port, const WatchPlan& plan, ChangeSink& sink);

} // namespace port
