#pragma once

#include <chrono>
#include <functional>
#include <poll.h>

namespace port {

// The calls ppdev's interrupt count is reached by; a test hands in its own.
struct InterruptCalls
{
    std::function<int(pollfd*, nfds_t, int)> poll;
    std::function<int(int fd, unsigned long request, int* count)> clearCount; // ioctl(PPCLRIRQ)
    std::function<std::chrono::steady_clock::time_point()> now;
};
InterruptCalls systemInterruptCalls();

// The port's acknowledge interrupts, as ppdev counts them for one open, claimed device file:
// the hardware raises one for each acknowledge pulse on nAck (pin 10), and waiting for it
// costs no access to the port. Only while the file holds the claim are they ours: the kernel
// hands a port's interrupt to whoever holds it.
class AckInterrupts
{
public:
    struct Seen
    {
        int count = 0;                              // pulses since the last wait; 0: none in time
        std::chrono::steady_clock::time_point at{}; // when the wait saw them
    };

    explicit AckInterrupts(int fd, InterruptCalls calls = systemInterruptCalls());

    // Forgets those counted so far (claiming the port raises one). Throws Error.
    void forget();
    // Waits at most timeout (rounded up to whole milliseconds, as poll() takes it) for
    // interrupts, and takes them. A signal ends the wait early with none seen: the caller
    // looks at its stop request. Throws Error when the device file fails.
    Seen wait(std::chrono::nanoseconds timeout);

private:
    int take();

    int fd;
    InterruptCalls calls;
};

} // namespace port
