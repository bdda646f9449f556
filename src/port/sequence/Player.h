#pragma once

#include "port/access/Port.h"
#include "port/sequence/Sequence.h"
#include "port/timing/WidthStats.h"

#include <chrono>
#include <functional>
#include <vector>

namespace port {

struct PlayReport
{
    // The values the sequence's registers held before its first step: put back on a stop.
    std::uint8_t idleData = 0, idleControl = 0;
    // For each step played, when its write reached the port (the middle of the write, from
    // the start) and the whole register value written.
    std::vector<std::chrono::nanoseconds> achieved;
    std::vector<std::uint8_t> written;
    WidthStats lateness;         // of the steps played, in microseconds
    std::uint64_t lateSteps = 0; // of them, those more than 1 ms late (Tolerance.h)
    bool stopped = false;        // ended early, by a stop signal or the stop request
    int stoppedBy = 0;           // the signal that ended it early, or 0
};

struct PlayOptions
{
    // Where set, each wait before a step goes through it, as PulsePlan::betweenPulses: the
    // port's owner serves the others meanwhile, but never in the last stretch before a step.
    std::function<bool(const std::function<bool()>& wait)> betweenSteps;
    // Where set, asked before each step and every few milliseconds of a long wait: true ends
    // the play as a stop signal does (a script's stop(), with no signal to send).
    std::function<bool()> stopRequested;
};

// Plays the steps on the port at their times from now, with pulse's engine: the step's
// register is written again (unchanged) just before each step to keep the way warm, and the
// last stretch is spun on the clock. A stop request (SIGINT, SIGTERM) ends it at once, and
// the registers the sequence writes are put back as they were before its first step.
// Otherwise they stay as its last steps leave them, and it returns at the sequence's end.
PlayReport playSequence(Port& port, const Sequence& sequence, const PlayOptions& options = {});

} // namespace port
