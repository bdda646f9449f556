/*
 * Waits for interrupts by polling the device file, then collects their number with one ioctl, all
 * through replaceable calls.
 */
#include "port/access/AckInterrupts.h"

#include "port/basics/Error.h"

#include <cerrno>
#include <cstring>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

namespace port {

InterruptCalls systemInterruptCalls()
{
    return {[](pollfd* fds, nfds_t count, int timeout) { return ::poll(fds, count, timeout); },
            [](int fd, unsigned long request, int* count) { return ::ioctl(fd, request, count); },
            [] { return std::chrono::steady_clock::now(); }};
}

AckInterrupts::AckInterrupts(int fd, InterruptCalls calls) : fd(fd), calls(std::move(calls)) {}

void AckInterrupts::forget()
{
    take();
}

int AckInterrupts::take()
{
    int count = 0;
    // Fetches the count and takes it off the kernel's in one call, so a pulse is neither counted
    // twice nor lost between two waits.
    if (calls.clearCount(fd, PPCLRIRQ, &count) != 0)
        throw Error(ExitCode::Failed,
                    std::string("cannot read the port's interrupt count: ") + std::strerror(errno),
                    "voltarix-port doctor -p PORT says whether the port has an interrupt line");
    return count;
}

AckInterrupts::Seen AckInterrupts::wait(std::chrono::nanoseconds timeout)
{
    using std::chrono::milliseconds;
    // Rounding down would turn 0.3 ms into 0 and make a waiting caller spin. A negative timeout
    // becomes 0, because poll() would take it as no limit at all.
    const auto whole = std::chrono::ceil<milliseconds>(std::max(timeout, std::chrono::nanoseconds(0)));
    const int ms = whole > milliseconds(INT32_MAX) ? INT32_MAX : static_cast<int>(whole.count());
    pollfd watched = {fd, POLLIN, 0};
    const int ready = calls.poll(&watched, 1, ms);
    // Read before take(), so that the ioctl's own time does not delay the moment reported.
    const auto at = calls.now();
    if (ready < 0 && errno == EINTR)
        return {};
    if (ready < 0 || (watched.revents & (POLLERR | POLLNVAL)) != 0)
        throw Error(ExitCode::Failed,
                    std::string("waiting for the port's interrupt failed: ") +
                        (ready < 0 ? std::strerror(errno) : "the device file reports an error"),
                    "try again; if it stays, watch without interrupts (voltarix-port doctor -p PORT)");
    if (ready == 0 || (watched.revents & POLLIN) == 0)
        return {};
    return {take(), at};
}

} // namespace port
