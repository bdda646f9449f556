#include "port/timing/Watch.h"

#include "port/timing/StopSignals.h"
#include "port/timing/Wait.h"

#include <algorithm>
#include <array>

namespace port {

namespace {

std::int64_t microsecondsSince(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t - start).count();
}

} // namespace

namespace {

// How many quiet samples a watch flat out takes between two looks at the clock (for the end
// of --duration, the live view's clock and a stop request): a clock read costs about as much
// as a port read, so one per sample would halve the pace.
constexpr std::uint64_t quietSamplesPerClockRead = 256;

struct Sampler
{
    Port& port;
    const WatchPlan& plan;
    std::span<std::uint8_t> values;

    void take()
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = port.read(plan.registers[i]);
    }
};

// --interval 0: the clock is read when a change is seen (its time is taken right after the
// reading that saw it) and every few hundred quiet samples, never per sample.
std::uint64_t watchFlatOut(Sampler& sampler, ChangeRecorder& recorder, Clock::time_point start,
                           Clock::time_point end, ChangeSink& sink)
{
    const WatchPlan& plan = sampler.plan;
    std::uint64_t samples = 0, quietRun = 0;
    for (;;) {
        sampler.take();
        ++samples;
        if (samples == 1 || recorder.differs(sampler.values)) {
            const auto now = samples == 1 ? start : Clock::now();
            recorder.record(microsecondsSince(start, now), sampler.values);
            if (plan.count && recorder.changedSamples() >= *plan.count)
                break;
            if ((now >= end && samples > 1) || stopSignal() != 0)
                break;
        } else if (++quietRun % quietSamplesPerClockRead == 0) {
            const auto now = Clock::now();
            if (now >= end || stopSignal() != 0)
                break;
            sink.quiet(microsecondsSince(start, now));
        }
    }
    return samples;
}

// Samples stay on the interval's grid; one that came late does not make the next ones crowd
// in to catch up.
std::uint64_t watchPaced(Sampler& sampler, ChangeRecorder& recorder, Clock::time_point start,
                         Clock::time_point end)
{
    const WatchPlan& plan = sampler.plan;
    std::uint64_t samples = 0;
    auto next = start;
    // The first sample is the start: its time is 0, and it is taken even with no time to run.
    for (auto now = start; now == start || now < end; now = Clock::now()) {
        sampler.take();
        ++samples;
        recorder.record(microsecondsSince(start, now), sampler.values);
        if (plan.count && recorder.changedSamples() >= *plan.count)
            break;
        next = std::max(next + plan.interval, Clock::now());
        if (!waitUntil(std::min(next, end), Waiting::Relaxed))
            break;
    }
    return samples;
}

} // namespace

WatchSummary watch(Port& port, const WatchPlan& plan, ChangeSink& sink)
{
    ChangeRecorder recorder(plan.registers, sink);
    std::array<std::uint8_t, 3> values{};
    Sampler sampler{port, plan,
                    std::span<std::uint8_t>(values.data(), std::min(plan.registers.size(), values.size()))};
    sink.begin(plan.registers);

    const auto start = Clock::now();
    const auto end = plan.duration ? start + *plan.duration : Clock::time_point::max();
    const std::uint64_t samples = plan.interval.count() == 0
                                      ? watchFlatOut(sampler, recorder, start, end, sink)
                                      : watchPaced(sampler, recorder, start, end);
    const auto finish = std::min(Clock::now(), end);
    sink.end(microsecondsSince(start, finish), stopSignal());
    return {samples, recorder.changedSamples(), finish - start};
}

} // namespace port
