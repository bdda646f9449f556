#pragma once

#include "port/access/Port.h"
#include "port/timing/PulseDriver.h"

#include <functional>
#include <optional>

namespace port {

// Where port is a LastingPort served by another program: the pulse train handed to that
// program, which times it on its own clock (see ServedSequences), stop asked every 20 ms.
// Nothing where the port is reached otherwise, the owner does not play sequences, or the
// train passes a sequence's bounds: then the caller drives the pulses itself. Throws
// Error(Failed) where the owner ended before the train did.
std::optional<PulseReport> pulsesAtOwner(Port& port, const PulsePlan& plan,
                                         const std::function<bool()>& stop);

} // namespace port
