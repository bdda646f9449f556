#pragma once

#include "port/owning/Owner.h"
#include "port/timing/Watch.h"

namespace port {

// Samples the port as the program that owns it, into log, until the watch is over: the port
// kept while it samples and the others let in between (at once when they wait, flat out; for
// each wait, at an interval), and every write they made meanwhile logged at its own time.
void sampleOwned(Owner& owner, WatchLog& log);

// A whole watch, sampled by the port's owner: see sampleOwned().
WatchSummary watchAsOwner(Owner& owner, const WatchPlan& plan, ChangeSink& sink);

} // namespace port
