#include "port/owning/ServedPulses.h"

#include "port/basics/Error.h"
#include "port/owning/LastingPort.h"
#include "port/owning/ServedPort.h"
#include "port/sequence/PulseSteps.h"

namespace port {

std::optional<PulseReport> pulsesAtOwner(Port& port, const PulsePlan& plan, const std::function<bool()>& stop)
{
    auto* lasting = dynamic_cast<LastingPort*>(&port);
    if (!lasting || !lasting->served())
        return std::nullopt;
    const std::uint8_t before = port.read(plan.pin->reg);
    const std::optional<Sequence> steps = pulseSteps(plan, before);
    if (!steps)
        return std::nullopt;
    const std::optional<PlayReport> played = playAtOwner(lasting->ownerSocket(), *steps, stop);
    if (!played)
        return std::nullopt;
    if (played->stopped && !played->stoppedBy)
        throw Error(ExitCode::Failed,
                    "the program that owned the port ended during the pulses; " +
                        std::string(plan.pin->name) + " is back at its idle level",
                    "pulse again");
    return pulseReportOf(*played, plan, before);
}

} // namespace port
