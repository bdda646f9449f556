#pragma once

#include <csignal>

namespace port {

// The signal that asked the program to stop (SIGINT, SIGTERM or SIGHUP), or 0.
int stopSignal() noexcept;
// Asks every loop to stop as that signal would. A harness that runs the command line in
// its own process ends a long watch or pulse this way, from any thread.
void requestStop(int signal) noexcept;
// Sleeps until a stop is requested (a signal above, or requestStop()), and returns its signal:
// no wake-ups meanwhile, for a program that idles for hours.
int waitForStopSignal() noexcept;
// Forgets a stop request, before the next command runs in the same process.
void clearStopRequest() noexcept;

// While one is alive, SIGINT, SIGTERM and SIGHUP only record the request: the loops that
// drive the port see it, put every line back and end cleanly. The handlers that were there
// before come back when it goes.
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previous[3];
};

} // namespace port
