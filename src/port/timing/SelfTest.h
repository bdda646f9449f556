#pragma once

#include "port/access/Port.h"
#include "port/basics/Pins.h"

#include <string_view>
#include <vector>

namespace port {

enum class WireOutcome {
    Pass,      // the input follows its output, and no other input does
    StuckHigh, // the input stays high whatever the outputs do: an open wire floats high
    StuckLow,  // the input stays low: a line held to ground
    Shorted,   // this wire's line and another's move together: they touch
    Erratic,   // the input neither follows its output nor stays put
};

// "pass", "stuck_high", "stuck_low", "shorted", "erratic": as the JSON output names them.
std::string_view outcomeName(WireOutcome outcome);

struct WireResult
{
    Wire wire;
    WireOutcome outcome = WireOutcome::Pass;
    int otherPin = 0; // Shorted: the output pin of the wire this one touches
};

// Checks a loopback plug (loopbackWires()): sets every wired output low, then high, and from
// each of those changes one output alone, to see which inputs follow. An input that stays put
// is stuck; one that moves with another wire's output is shorted to it. The data and control
// registers are put back as they were.
std::vector<WireResult> runSelfTest(Port& port);

} // namespace port
