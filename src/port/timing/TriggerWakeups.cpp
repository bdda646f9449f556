#include "port/timing/TriggerWakeups.h"

#include "port/basics/Error.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace port {

namespace {

[[noreturn]] void cannotWait(const char* what)
{
    throw Error(ExitCode::Failed,
                std::string("cannot make ") + what + " for the triggers' resets: " + std::strerror(errno),
                "the process may have run out of file descriptors: close some");
}

} // namespace

TriggerWakeups::TriggerWakeups()
{
    // Not blocking: the set says when it has gone off, and a read then never waits for the
    // next time a caller sets.
    alarm = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (alarm < 0)
        cannotWait("a timer");
    poller = epoll_create1(EPOLL_CLOEXEC);
    epoll_event onAlarm = {};
    onAlarm.events = EPOLLIN;
    onAlarm.data.fd = alarm;
    if (poller < 0 || epoll_ctl(poller, EPOLL_CTL_ADD, alarm, &onAlarm) < 0) {
        const int why = errno;
        close(alarm);
        if (poller >= 0)
            close(poller);
        errno = why;
        cannotWait("a set of things to wait on");
    }
}

TriggerWakeups::~TriggerWakeups()
{
    close(poller);
    close(alarm);
}

// Setting the timer wakes nobody now: the thread sleeps on it rather than on a condition, as
// waking it at once would cost the caller a switch to it and back, several times the write.
void TriggerWakeups::setAlarm(Clock::time_point when)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    itimerspec at = {};
    at.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    at.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0)
        at.it_value.tv_nsec = 1; // zero would disarm it
    alarmAt = when.time_since_epoch().count();
    timerfd_settime(alarm, TFD_TIMER_ABSTIME, &at, nullptr);
}

// One-shot: a line that has said something stays quiet for the thread until watched again, so
// a hang-up nobody has read yet cannot keep waking it.
bool TriggerWakeups::watchLine(int socket)
{
    epoll_event onLine = {};
    onLine.events = EPOLLIN | EPOLLONESHOT;
    onLine.data.fd = socket;
    if (epoll_ctl(poller, EPOLL_CTL_MOD, socket, &onLine) == 0)
        return true;
    // A line not watched before: the socket of one closed since leaves the set by itself.
    return errno == ENOENT && epoll_ctl(poller, EPOLL_CTL_ADD, socket, &onLine) == 0;
}

TriggerWakeups::Woken TriggerWakeups::sleep(std::optional<std::chrono::milliseconds> atMost)
{
    Woken woken;
    epoll_event events[2];
    const int n = epoll_wait(poller, events, 2, atMost ? static_cast<int>(atMost->count()) : -1);
    woken.alarmDue = Clock::time_point(Clock::duration(alarmAt.load()));
    woken.failed = n < 0 && errno != EINTR;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd != alarm) {
            woken.byLine = true;
            continue;
        }
        std::uint64_t expirations = 0;
        woken.byAlarm = read(alarm, &expirations, sizeof expirations) == sizeof expirations;
    }
    return woken;
}

} // namespace port
