#include "port/events/EdgeDetector.h"

#include <algorithm>

namespace port {

std::optional<Edge> edgeNamed(std::string_view text)
{
    if (text == "rising")
        return Edge::Rising;
    if (text == "falling")
        return Edge::Falling;
    if (text == "both")
        return Edge::Both;
    return std::nullopt;
}

EdgeDetector::EdgeDetector(const EventPlan& plan)
    : debounceNs(plan.debounce.count()),
      idleNs(plan.idleTimeout ? std::optional<std::int64_t>(plan.idleTimeout->count()) : std::nullopt),
      heartbeat(plan.heartbeat)
{
    // "nAck rising nAck falling" is one pin followed both ways.
    for (const EdgeRule& rule : plan.rules) {
        auto it = std::find_if(followed.begin(), followed.end(),
                               [&](const Followed& f) { return f.pin == rule.pin; });
        if (it == followed.end())
            it =
                followed.insert(followed.end(), Followed{rule.pin, false, false, std::nullopt, std::nullopt});
        it->rising = it->rising || rule.edge != Edge::Falling;
        it->falling = it->falling || rule.edge != Edge::Rising;
    }
}

std::vector<Register> EdgeDetector::registers() const
{
    std::vector<Register> used;
    for (Register reg : allRegisters)
        if (std::any_of(followed.begin(), followed.end(),
                        [&](const Followed& f) { return f.pin->reg == reg; }))
            used.push_back(reg);
    return used;
}

void EdgeDetector::sample(Register reg, std::uint8_t value, std::int64_t timeNs, std::vector<PinEvent>& out)
{
    if (!quietSinceNs)
        quietSinceNs = timeNs;
    // Samples come only when something changed: every level held until this one.
    settleHeld(timeNs, out);
    for (Followed& f : followed) {
        if (f.pin->reg != reg)
            continue;
        const bool high = pinIsHigh(*f.pin, value);
        if (!f.settled)
            f.settled = high;
        else if (high == *f.settled)
            f.moving.reset(); // back before it held: a glitch
        else if (!f.moving)
            f.moving = Followed::Move{high, timeNs, value};
    }
    settleHeld(timeNs, out);
}

bool EdgeDetector::tick(std::int64_t nowNs, std::vector<PinEvent>& out)
{
    settleHeld(nowNs, out);
    if (!idleNs || !quietSinceNs || nowNs - *quietSinceNs < *idleNs)
        return true;
    if (!heartbeat)
        return false;
    PinEvent idle;
    idle.timeNs = nowNs;
    emit(idle, out);
    return true;
}

// Every move that has held for the debounce becomes the settled level, in the order the moves
// began; an event where its rule asks for that edge.
void EdgeDetector::settleHeld(std::int64_t nowNs, std::vector<PinEvent>& out)
{
    std::vector<PinEvent> due;
    for (Followed& f : followed) {
        if (!f.moving || nowNs - f.moving->sinceNs < debounceNs)
            continue;
        const Followed::Move move = *f.moving;
        f.settled = move.high;
        f.moving.reset();
        if (move.high ? f.rising : f.falling)
            due.push_back(PinEvent{0, f.pin, move.high, f.pin->reg, move.value, move.sinceNs});
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const PinEvent& a, const PinEvent& b) { return a.timeNs < b.timeNs; });
    for (const PinEvent& event : due)
        emit(event, out);
}

void EdgeDetector::emit(PinEvent event, std::vector<PinEvent>& out)
{
    event.sequence = ++sequence;
    // An idle stretch counts from the last event, or from when the last one was seen.
    quietSinceNs = std::max(event.timeNs, quietSinceNs.value_or(event.timeNs));
    out.push_back(event);
}

} // namespace port
