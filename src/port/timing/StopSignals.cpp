#include "port/timing/StopSignals.h"

#include <atomic>

namespace port {

namespace {

// Written by a signal handler and maybe by another thread: it must never need a lock.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void recordStop(int signal)
{
    requested.store(signal, std::memory_order_relaxed);
}

} // namespace

int stopSignal() noexcept
{
    return requested.load(std::memory_order_relaxed);
}

void requestStop(int signal) noexcept
{
    requested.store(signal, std::memory_order_relaxed);
}

void clearStopRequest() noexcept
{
    requested.store(0, std::memory_order_relaxed);
}

StopSignals::StopSignals()
{
    struct sigaction action = {};
    action.sa_handler = recordStop;
    sigemptyset(&action.sa_mask);
    // Output to a slow pipe must not fail half-written because the user pressed Ctrl-C:
    // writes resume, and the loops notice the request between two samples.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(caught[i], &action, &previous[i]);
}

StopSignals::~StopSignals()
{
    for (int i = 0; i < 3; ++i)
        sigaction(caught[i], &previous[i], nullptr);
}

} // namespace port
