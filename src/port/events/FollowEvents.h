#pragma once

#include "port/access/Port.h"
#include "port/events/EdgeDetector.h"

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
    // Asked between samples too: true ends the run (a Python handle cancelled).
    std::function<bool()> stopRequested;
};

enum class FollowEnd {
    Count,   // count events came
    Idle,    // the idle timeout passed without an event (no heartbeat asked for)
    Stopped, // a stop signal or stopRequested
};

// Samples the rules' registers every interval, as watch does (port::watch), and hands each
// event to plan.event until one of FollowEnd's reasons.
FollowEnd followEvents(Port& port, const FollowPlan& plan);

} // namespace port
