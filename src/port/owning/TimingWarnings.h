#pragma once

#include "port/access/Port.h"
#include "port/sequence/Player.h"
#include "port/timing/PulseDriver.h"
#include "port/timing/Trigger.h"

#include <optional>
#include <string>

namespace port {

// What a command prints, and the module warns of, when a timed result is outside what was
// asked (Tolerance.h); nothing when it is within.

// Whether the port's timing ran under real time: its owner's threads where another program
// serves the port (as its hello said), else this process's (here).
bool timedInRealTime(const Port& port, bool here);

// Whether triggerWarning() has something to say: asking it costs no look at the scheduling.
bool triggerOutOfTolerance(const TriggerResult& result);
std::optional<std::string> triggerWarning(const TriggerResult& result, bool realTime);
std::optional<std::string> pulsesWarning(const PulsePlan& plan, const PulseReport& report, bool realTime);
std::optional<std::string> stepsWarning(const PlayReport& report, bool realTime);

} // namespace port
