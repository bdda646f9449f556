#include "port/timing/Watch.h"

#include "port/timing/StopSignals.h"
#include "port/timing/Wait.h"

#include <algorithm>
#include <array>
#include <variant>

namespace port {

namespace {

std::int64_t microsecondsSince(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t - start).count();
}

// How many samples a watch flat out takes at most between two looks at the clock (for the
// end of --duration, the live view's clock and a stop request) and two calls of
// betweenBatches: a clock read costs about as much as a port read, so one per sample would
// halve the pace.
constexpr std::uint64_t samplesPerBatch = 256;

// One sample: the watched registers' values, a byte each in the order watched, so that the
// quiet path compares a sample with the last one in one instruction.
using Packed = std::uint32_t;

// Reads the N watched registers through a reader the compiler sees into.
template <class Reader, std::size_t N> struct Sampler
{
    Reader reader;
    std::array<Register, N> registers;

    Packed take() const
    {
        Packed packed = 0;
        for (std::size_t i = 0; i < N; ++i)
            packed |= static_cast<Packed>(reader.read(registers[i])) << (8 * i);
        return packed;
    }
};

// What every loop shares: where the changes go, and when the watch ends.
class Run
{
public:
    Run(const WatchPlan& plan, WatchLog& log) : plan(plan), log(log), first(Clock::now()) {}

    const WatchPlan& plan; // how the port is sampled here
    WatchLog& log;
    const Clock::time_point first; // this stretch's first sample

    // Hands the sample to the log; true once count samples have logged a change.
    bool record(Clock::time_point t, Packed sample)
    {
        std::array<std::uint8_t, 3> values{};
        const std::size_t count = std::min(log.plan().registers.size(), values.size());
        for (std::size_t i = 0; i < count; ++i)
            values[i] = static_cast<std::uint8_t>(sample >> (8 * i));
        log.record(t, std::span<const std::uint8_t>(values.data(), count));
        return log.counted();
    }
    Clock::time_point end() const { return log.end(); }
    // Lets the others in; true once what they wrote meanwhile has counted count changes.
    bool betweenBatches(Packed& last)
    {
        if (plan.betweenBatches)
            plan.betweenBatches();
        return takeTold(last);
    }
    // Runs away() (the sample's logging and the wait for the next) with the others let in
    // where they share the port, so that a log whose reader stalls keeps nobody out; then
    // logs what they wrote meanwhile. False when away() or a stop request ended the watch, or
    // what they wrote counted count changes.
    template <class Away> bool awayBetweenSamples(Away&& away, Packed& last)
    {
        const bool goOn = plan.betweenSamples ? plan.betweenSamples(away) : away();
        return !takeTold(last) && goOn;
    }

private:
    // The writes told meanwhile, each logged at its own time as a sample holding it would be;
    // last follows them, so the sample after them logs nothing again.
    bool takeTold(Packed& last)
    {
        if (!plan.told)
            return false;
        plan.told->take(told);
        const std::vector<Register>& watched = log.plan().registers;
        for (const ToldChange& change : told) {
            const auto at = std::find(watched.begin(), watched.end(), change.reg);
            if (at == watched.end() || at - watched.begin() >= 3)
                continue;
            const auto shift = static_cast<unsigned>(8 * (at - watched.begin()));
            const Packed next = (last & ~(Packed{0xFF} << shift)) | (Packed{change.value} << shift);
            if (next == last)
                continue;
            last = next;
            if (record(change.t, last))
                return true;
        }
        return false;
    }

    std::vector<ToldChange> told;
};

// --interval 0: batches of samples that end at the first change or after samplesPerBatch
// quiet ones. The clock is read once a batch: a change's time is taken right after the
// reading that saw it, and the quiet path holds nothing but the read and one comparison.
template <class S> std::uint64_t watchFlatOut(const S& sampler, Run& run)
{
    Packed last = sampler.take();
    std::uint64_t samples = 1;
    if (run.record(run.first, last) || stopSignal() != 0 || run.betweenBatches(last))
        return samples;
    static const std::atomic<int> nobody{0};
    const std::atomic<int>& waiting = run.plan.othersWaiting ? *run.plan.othersWaiting : nobody;
    for (;;) {
        Packed sample = last;
        std::uint64_t taken = 0;
        while (taken < samplesPerBatch) {
            sample = sampler.take();
            ++taken;
            if (sample != last || waiting.load(std::memory_order_relaxed) != 0)
                break;
        }
        samples += taken;
        const auto now = Clock::now();
        if (sample != last) {
            last = sample;
            if (run.record(now, sample))
                break;
        } else if (now < run.end()) {
            run.log.quiet(now);
        }
        if (now >= run.end() || stopSignal() != 0 || run.betweenBatches(last))
            break;
    }
    return samples;
}

// Samples stay on the interval's grid; one that came late does not make the next ones crowd
// in to catch up.
template <class S> std::uint64_t watchPaced(const S& sampler, Run& run)
{
    std::uint64_t samples = 0;
    auto next = run.first;
    // The first sample of a watch is its start: its time is 0, and it is taken even with no
    // time to run.
    for (auto now = run.first; now == run.first || now < run.end(); now = Clock::now()) {
        Packed last = sampler.take();
        ++samples;
        const auto away = [&] {
            if (run.record(now, last))
                return false;
            if (run.plan.betweenBatches)
                run.plan.betweenBatches();
            next = std::max(next + run.plan.interval, Clock::now());
            return waitUntil(std::min(next, run.end()), Waiting::Relaxed);
        };
        if (!run.awayBetweenSamples(away, last))
            break;
    }
    return samples;
}

template <class S> std::uint64_t sample(const S& sampler, Run& run)
{
    return run.plan.interval.count() == 0 ? watchFlatOut(sampler, run) : watchPaced(sampler, run);
}

// One loop per way to the port and number of registers, chosen here once.
template <class Reader> std::uint64_t sampleThrough(const Reader& reader, Run& run)
{
    const std::vector<Register>& r = run.log.plan().registers;
    switch (r.size()) {
    case 0:
        return sample(Sampler<Reader, 0>{reader, {}}, run);
    case 1:
        return sample(Sampler<Reader, 1>{reader, {r[0]}}, run);
    case 2:
        return sample(Sampler<Reader, 2>{reader, {r[0], r[1]}}, run);
    default:
        return sample(Sampler<Reader, 3>{reader, {r[0], r[1], r[2]}}, run);
    }
}

} // namespace

WatchLog::WatchLog(const WatchPlan& plan, ChangeSink& sink)
    : watchPlan(plan), sink(sink), recorder(watchPlan.registers, sink)
{
    sink.begin(watchPlan.registers);
}

void WatchLog::record(Clock::time_point t, std::span<const std::uint8_t> values)
{
    if (!started) {
        started = t;
        if (watchPlan.duration)
            ending = t + *watchPlan.duration;
    }
    recorder.record(microsecondsSince(*started, t), values);
}

void WatchLog::quiet(Clock::time_point t)
{
    if (started)
        sink.quiet(microsecondsSince(*started, t));
}

bool WatchLog::counted() const
{
    return watchPlan.count && recorder.changedSamples() >= *watchPlan.count;
}

bool WatchLog::over(Clock::time_point now) const
{
    return counted() || (started && now >= ending) || stopSignal() != 0;
}

void WatchLog::sample(Port& port, const WatchPlan& plan)
{
    WatchPlan here = watchPlan;
    here.interval = plan.interval;
    here.betweenBatches = plan.betweenBatches;
    here.betweenSamples = plan.betweenSamples;
    here.told = plan.told;
    here.othersWaiting = plan.othersWaiting;
    Run run(here, *this);
    addSamples(
        std::visit([&](const auto& reader) { return sampleThrough(reader, run); }, port.registerReader()));
}

WatchSummary WatchLog::finish(bool served)
{
    const auto now = Clock::now();
    const auto start = started.value_or(now);
    const auto finish = std::max(start, std::min(now, ending));
    sink.end(microsecondsSince(start, finish), stopSignal());
    summary.changedSamples = recorder.changedSamples();
    summary.elapsed = finish - start;
    summary.served = served;
    return summary;
}

WatchSummary watch(Port& port, const WatchPlan& plan, ChangeSink& sink)
{
    WatchLog log(plan, sink);
    log.sample(port, plan);
    return log.finish(false);
}

} // namespace port
