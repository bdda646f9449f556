#pragma once

#include "port/owning/LastingPort.h"
#include "port/timing/Watch.h"

#include <functional>
#include <string>

namespace port {

// Whether a watch at plan's interval can follow the port through a subscription to its owner:
// the owner looks at most every 60 s; 0 and anything shorter than its fastest ask its fastest.
bool followable(const WatchPlan& plan);

// A watch of a port that another program owns, through a subscription to that owner: the same
// log as a watch that samples the port, taken from the owner's samples at its pace, with the
// owner's times. Changes the owner could not send (this watch read too slowly) are said to
// warn, one line each time, and counted in the summary; the log goes on from a new
// subscription's snapshot, so that a register whose last change was dropped is not left stale.
// When the owner goes away part-way, the port is arrived at again as port's accesses do, and
// the watch goes on: subscribed to the next owner, or owning the port itself and serving it.
WatchSummary watchThroughOwner(LastingPort& port, const WatchPlan& plan, ChangeSink& sink,
                               const std::function<void(const std::string&)>& warn);

} // namespace port
