#include "port/Watch.h"

#include "port/StopSignals.h"
#include "port/Wait.h"

#include <algorithm>
#include <array>

namespace port {

namespace {

std::int64_t microsecondsSince(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t - start).count();
}

} // namespace

WatchSummary watch(Port& port, const WatchPlan& plan, ChangeSink& sink)
{
    ChangeRecorder recorder(plan.registers, sink);
    std::array<std::uint8_t, 3> values{};
    const std::span<std::uint8_t> sample(values.data(), std::min(plan.registers.size(), values.size()));
    sink.begin(plan.registers);

    const auto start = Clock::now();
    const auto end = plan.duration ? start + *plan.duration : Clock::time_point::max();
    auto next = start;
    std::uint64_t samples = 0;
    // The first sample is the start: its time is 0, and it is taken even with no time to run.
    for (auto now = start; now == start || now < end; now = Clock::now()) {
        for (std::size_t i = 0; i < sample.size(); ++i)
            sample[i] = port.read(plan.registers[i]);
        recorder.record(microsecondsSince(start, now), sample);
        ++samples;
        if (plan.count && recorder.changedSamples() >= *plan.count)
            break;
        if (plan.interval.count() == 0) {
            if (stopSignal() != 0)
                break;
            continue; // flat out: one clock read per sample, no more
        }
        // Samples stay on the interval's grid; one that came late does not make the next
        // ones crowd in to catch up.
        next = std::max(next + plan.interval, Clock::now());
        if (!waitUntil(std::min(next, end), Waiting::Relaxed))
            break;
    }
    const auto finish = std::min(Clock::now(), end);
    sink.end(microsecondsSince(start, finish), stopSignal());
    return {samples, recorder.changedSamples(), finish - start};
}

} // namespace port
