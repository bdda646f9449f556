#pragma once

#include "port/events/EdgeDetector.h"

#include <string>
#include <vector>

namespace port {

// One event as a JSON object on one line, without the newline:
// {"seq":1,"edge":"falling","pin":10,"name":"nAck","level":"L","register":"status","value":56,"time_ns":...}
// An idle event has seq, edge and time_ns only.
std::string eventJson(const PinEvent& event);
// The same as environment settings for a command ("VOLTARIX_EDGE=falling", ...): VOLTARIX_SEQ,
// VOLTARIX_EDGE, VOLTARIX_TIME_NS, and for an edge VOLTARIX_PIN, VOLTARIX_NAME, VOLTARIX_LEVEL,
// VOLTARIX_REGISTER and VOLTARIX_VALUE (decimal).
std::vector<std::string> eventEnvironment(const PinEvent& event);
// "event 3 (nAck falling)", "event 4 (idle)": how a report line names it.
std::string eventTitle(const PinEvent& event);

} // namespace port
