#pragma once

namespace port {

// Lets other threads have this processor while this one waits for one of them, in a loop that
// looks again after each call.
void yieldProcessor();

// Whether this thread runs under a real-time policy (SCHED_FIFO or SCHED_RR).
bool runsRealTime();

} // namespace port
