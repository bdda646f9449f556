/*
 * Turns the measured results of triggers, pulses and played steps into a warning text, or nullopt
 * when nothing was out of tolerance. The caller passes in whether the timing ran under real time,
 * which timedInRealTime() can answer from the kind of port, and it goes on into the warning's
 * wording.
 */
#include "port/owning/TimingWarnings.h"

#include "port/owning/LastingPort.h"
#include "port/owning/ServedPort.h"
#include "port/timing/Tolerance.h"

#include <cmath>

namespace port {

bool timedInRealTime(const Port& port, bool here)
{
    if (const auto* served = dynamic_cast<const ServedPort*>(&port))
        return served->owner().realTime;
    // A lasting port with no serving owner at the moment falls through to this process's own
    // answer.
    if (const auto* lasting = dynamic_cast<const LastingPort*>(&port))
        if (const PortGreeting* owner = lasting->servingOwner())
            return owner->realTime;
    return here;
}

bool triggerOutOfTolerance(const TriggerResult& result)
{
    // A trigger cut short by a stop request was meant to be.
    return result.stoppedBy == 0 && widthOutOfTolerance(result.plan.width, result.widthUs);
}

std::optional<std::string> triggerWarning(const TriggerResult& result, bool realTime)
{
    if (!triggerOutOfTolerance(result))
        return std::nullopt;
    return "trigger " + std::to_string(result.plan.code) + ": " +
           widthWarning("a trigger", result.plan.width, result.widthUs, realTime);
}

std::optional<std::string> pulsesWarning(const PulsePlan& plan, const PulseReport& report, bool realTime)
{
    if (report.outOfTolerance == 0)
        return std::nullopt;
    const double asked = std::chrono::duration<double, std::micro>(plan.width).count();
    const WidthStats& widths = report.widths;
    // The extreme farther from the width asked, on either side: asked 100 us with min 70 and max
    // 120, 30 beats 20 and 70 is reported. A tie reports the minimum.
    const double worst =
        std::abs(widths.max() - asked) > std::abs(widths.min() - asked) ? widths.max() : widths.min();
    return countWarning("pulses were held more than 10 % or 200 us off the width asked",
                        report.outOfTolerance, widths.count(), worst, realTime);
}

std::optional<std::string> stepsWarning(const PlayReport& report, bool realTime)
{
    if (report.lateSteps == 0)
        return std::nullopt;
    // Counted against the steps achieved, not those planned, since a stopped play ends early.
    return countWarning("steps were more than 1 ms late", report.lateSteps, report.achieved.size(),
                        report.lateness.max(), realTime);
}

} // namespace port
