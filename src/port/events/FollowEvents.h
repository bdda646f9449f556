#pragma once

#include "port/access/AckInterrupts.h"
#include "port/access/Port.h"
#include "port/events/EdgeDetector.h"
#include "port/timing/ToldChanges.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace port {

struct FollowPlan
{
    EventPlan events;
    std::chrono::nanoseconds interval{1'000'000}; // between samples; 0: as fast as the port answers
    std::optional<std::uint64_t> count;           // edge events before the end; idle ones do not count
    std::function<void(const PinEvent&)> event;   // each event, in sequence order
    // Once the first sample has settled the pins' levels: from here on an edge is an event.
    std::function<void()> started;
    // Between samples, never during an access: the owner's turn for the others, reaping the
    // commands an event started, and the like.
    std::function<void()> betweenSamples;
    // Where set, changes made through the port's owner between two samples (see ToldChanges):
    // an input a write changes for a moment is an event all the same.
    ToldChanges* told = nullptr;
    // Where set, flat out: a batch of samples ends at the first sample that finds it not zero
    // (WatchPlan::othersWaiting), so a request or a timed edge waits one sample, not a batch.
    const std::atomic<int>* othersWaiting = nullptr;
    // Asked between samples too: true ends the run (a Python handle cancelled).
    std::function<bool()> stopRequested;
    // Where set, nAck is not sampled: each acknowledge pulse is waited for on the port's
    // interrupt (AckInterrupts::wait, given the longest wait) and is one pulse, low then high,
    // at the time the interrupt was seen. The rules then follow nAck only, without debounce:
    // a pulse of microseconds, over before it is seen, would never hold.
    std::function<AckInterrupts::Seen(std::chrono::nanoseconds)> waitForAcks;
};

enum class FollowEnd {
    Count,   // count events came
    Idle,    // the idle timeout passed without an event (no heartbeat asked for)
    Stopped, // a stop signal or stopRequested
};

// Samples the rules' registers every interval, as watch does (port::watch), or waits for
// plan.waitForAcks, and hands each event to plan.event until one of FollowEnd's reasons.
FollowEnd followEvents(Port& port, const FollowPlan& plan);

} // namespace port
