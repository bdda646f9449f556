#pragma once

#include "port/access/Port.h"
#include "port/timing/ChangeRecorder.h"
#include "port/timing/ToldChanges.h"
#include "port/timing/Wait.h"

#include <atomic>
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
    // Where set, what a watch at an interval does between two samples (logging the last, waiting
    // for the next) goes through it (true to go on), as PlayOptions::betweenSteps: a watch that
    // keeps the port lets the others in meanwhile.
    std::function<bool(const std::function<bool()>& wait)> betweenSamples;
    // Where set, the writes others made while let in (betweenBatches, betweenSamples) are taken
    // from it and logged at their own times before the next sample: however short, none is
    // missed.
    ToldChanges* told = nullptr;
    // Where set, a batch flat out ends at the first sample that finds it not zero (requests
    // waiting for a port this watch keeps): they wait one sample, not a batch.
    const std::atomic<int>* othersWaiting = nullptr;
};

// What a watch did, for those who measure the port's pace.
struct WatchSummary
{
    std::uint64_t samples = 0;
    std::uint64_t changedSamples = 0;
    std::chrono::nanoseconds elapsed{0};
    // Followed through the port's owner: samples are only those the owner told of (a change, or
    // a snapshot), and dropped the changes it could not send because the watch read too slowly.
    bool served = false;
    std::uint64_t dropped = 0;
};

// A watch's log, whoever takes its samples: the port sampled here, or samples taken by the
// port's owner and handed in, one stretch after the other, in one log whose times run from
// its first sample. watch() is one stretch sampled here.
class WatchLog
{
public:
    WatchLog(const WatchPlan& plan, ChangeSink& sink); // begins the log
    WatchLog(const WatchLog&) = delete;
    WatchLog& operator=(const WatchLog&) = delete;

    // One sample taken at t, the values in the plan's order; the first starts the watch.
    void record(Clock::time_point t, std::span<const std::uint8_t> values);
    // Nothing changed up to t: a live view keeps its clock going.
    void quiet(Clock::time_point t);
    // Samples port here, from now until the watch is over, at plan's interval, calling plan's
    // betweenBatches (the registers, count and duration are the log's own).
    void sample(Port& port, const WatchPlan& plan);
    // Count reached, duration passed (at now) or a stop requested.
    bool over(Clock::time_point now) const;
    // Where the duration ends; the end of time until the first sample.
    Clock::time_point end() const { return ending; }
    const WatchPlan& plan() const { return watchPlan; }
    void countDropped(std::uint64_t dropped) { summary.dropped += dropped; }
    // Ends the log (at now, or where the duration ends) and says what the watch did.
    WatchSummary finish(bool served);

    // Whether count samples have logged a change.
    bool counted() const;
    void addSamples(std::uint64_t samples) { summary.samples += samples; }

private:
    WatchPlan watchPlan;
    ChangeSink& sink;
    ChangeRecorder recorder;
    std::optional<Clock::time_point> started;
    Clock::time_point ending = Clock::time_point::max();
    WatchSummary summary;
};

// Samples the registers every interval, from the first sample on, and hands each change to
// the sink, until the duration has passed, count samples have logged a change, or a stop is
// requested (SIGINT, SIGTERM: the log is then as complete as the other two ways).
WatchSummary watch(Port& port, const WatchPlan& plan, ChangeSink& sink);

} // namespace port
