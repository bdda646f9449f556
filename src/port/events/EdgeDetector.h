#pragma once

#include "port/basics/Pins.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace port {

enum class Edge { Rising, Falling, Both };

// "rising", "falling" or "both"; nullopt for anything else.
std::optional<Edge> edgeNamed(std::string_view text);

// A pin to follow and the edges of it that make an event, at the pin's level as `read --pins`
// shows it (an inverted line's register bit undone).
struct EdgeRule
{
    const Pin* pin = nullptr;
    Edge edge = Edge::Both;
};

// An edge that held for the debounce, or a stretch without one (pin null: an idle event).
struct PinEvent
{
    std::uint64_t sequence = 0; // 1, 2, ... over the run, idle events included
    const Pin* pin = nullptr;
    bool high = false; // the pin's level after the edge
    Register reg = Register::Status;
    std::uint8_t value = 0;  // the whole register when the edge was seen
    std::int64_t timeNs = 0; // monotonic clock: when the edge was first seen

    bool idle() const { return pin == nullptr; }
    std::string_view edgeName() const { return idle() ? "idle" : high ? "rising" : "falling"; }
};

struct EventPlan
{
    std::vector<EdgeRule> rules;
    std::chrono::nanoseconds debounce{0}; // a new level counts once it has held this long
    std::optional<std::chrono::nanoseconds> idleTimeout;
    bool heartbeat = false; // at the idle timeout, an idle event and on; else the end
};

// Turns samples of registers into pin events. It keeps each followed pin's settled level and
// the level it may be moving to, and nothing else: memory stays flat however long it runs.
// The first sample of a register only settles its pins' levels.
class EdgeDetector
{
public:
    explicit EdgeDetector(const EventPlan& plan);

    // The registers the rules' pins are in, each once, in register order.
    std::vector<Register> registers() const;
    // One register's value, sampled at timeNs; events that are due are appended to out.
    void sample(Register reg, std::uint8_t value, std::int64_t timeNs, std::vector<PinEvent>& out);
    // Time has passed without a new sample: edges that held for the debounce and the idle
    // event become due. False once the idle timeout has passed without a heartbeat: the end.
    bool tick(std::int64_t nowNs, std::vector<PinEvent>& out);
    // Events given out so far, idle ones included.
    std::uint64_t events() const { return sequence; }

private:
    struct Followed
    {
        const Pin* pin;
        bool rising = false;
        bool falling = false;
        std::optional<bool> settled;
        // The level it moved to, when, and its register then; kept until it has held.
        struct Move
        {
            bool high;
            std::int64_t sinceNs;
            std::uint8_t value;
        };
        std::optional<Move> moving;
    };

    void settleHeld(std::int64_t nowNs, std::vector<PinEvent>& out);
    void emit(PinEvent event, std::vector<PinEvent>& out);

    std::vector<Followed> followed;
    std::int64_t debounceNs;
    std::optional<std::int64_t> idleNs;
    bool heartbeat;
    std::optional<std::int64_t> quietSinceNs; // from the first sample or the last event
    std::uint64_t sequence = 0;
};

} // namespace port
