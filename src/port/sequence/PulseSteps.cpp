/*
 * Converts a pulse train into timed steps, and what was played of it back into a pulse report. The
 * two halves share one layout: pulse n has its first edge at index 2n and its second at 2n + 1, so
 * the report pairs edges by position alone.
 */
#include "port/sequence/PulseSteps.h"

namespace port {

std::optional<Sequence> pulseSteps(const PulsePlan& plan, std::uint8_t registerValue)
{
    const Pin& pin = *plan.pin;
    const auto mask = static_cast<std::uint8_t>(1u << pin.bit);
    const auto active = static_cast<std::uint8_t>(~registerValue & mask);
    const auto idle = static_cast<std::uint8_t>(registerValue & mask);
    // The end of the last pulse: 3 pulses of 2 ms every 10 ms end at 10 * 2 + 2 = 22 ms.
    const auto last = plan.period * static_cast<std::int64_t>(plan.count - 1) + plan.width;
    if (plan.count > mostSteps / 2 || plan.count == 0 || last > longestSequence)
        return std::nullopt;
    Sequence sequence;
    sequence.steps.reserve(2 * plan.count);
    for (std::uint64_t n = 0; n < plan.count; ++n) {
        const auto start = plan.period * static_cast<std::int64_t>(n);
        sequence.steps.push_back({start, pin.reg, mask, active});
        // Timed from the start's write, as the pulse engine times it: never short.
        sequence.steps.push_back({start + plan.width, pin.reg, mask, idle, plan.width});
    }
    sequence.end = last;
    return sequence;
}

PulseReport pulseReportOf(const PlayReport& played, const PulsePlan& plan, std::uint8_t registerValue)
{
    PulseReport report;
    report.idleHigh = pinIsHigh(*plan.pin, registerValue);
    // An odd count means a pulse cut short: 5 edges give two widths and the fifth is left out.
    for (std::size_t edge = 0; edge + 1 < played.achieved.size(); edge += 2)
        report.widths.add(
            std::chrono::duration<double, std::micro>(played.achieved[edge + 1] - played.achieved[edge])
                .count());
    report.stoppedBy = played.stoppedBy;
    return report;
}

} // namespace port
