#include "port/timing/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace port {

namespace {

// Written by a signal handler and maybe by another thread: it must never need a lock.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};

// A futex on the request itself: waking its waiter is one system call, which a signal
// handler may make.
int* requestWord()
{
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
    return reinterpret_cast<int*>(&requested);
}

void record(int signal) noexcept
{
    requested.store(signal, std::memory_order_release);
    syscall(SYS_futex, requestWord(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

extern "C" void recordStop(int signal)
{
    const int savedErrno = errno; // the interrupted code's
    record(signal);
    errno = savedErrno;
}

} // namespace

int stopSignal() noexcept
{
    return requested.load(std::memory_order_relaxed);
}

void requestStop(int signal) noexcept
{
    record(signal);
}

int waitForStopSignal() noexcept
{
    for (;;) {
        if (const int signal = requested.load(std::memory_order_acquire); signal != 0)
            return signal;
        // Returns at once when the request came in between (the word is no longer 0).
        syscall(SYS_futex, requestWord(), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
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
