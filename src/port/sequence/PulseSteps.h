#pragma once

#include "port/sequence/Player.h"
#include "port/sequence/Sequence.h"
#include "port/timing/PulseDriver.h"

#include <cstdint>
#include <optional>

namespace port {

// A pulse train as a sequence of steps, for a port's owner to play on its own clock: the pin
// to the level opposite the one it has in registerValue (its register now), and back, the
// others bits untouched. Nothing for a train past a sequence's bounds (Sequence.h).
std::optional<Sequence> pulseSteps(const PulsePlan& plan, std::uint8_t registerValue);

// The train's report from what was played: each pulse played whole is a width, from the middle
// of its first write to the middle of its second, as the pulse engine measures it.
PulseReport pulseReportOf(const PlayReport& played, const PulsePlan& plan, std::uint8_t registerValue);

} // namespace port
