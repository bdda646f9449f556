#pragma once

#include "port/timing/Wait.h"

#include <atomic>
#include <chrono>
#include <optional>

namespace port {

// What wakes the thread that ends triggers: its timer, set for a reset that is near, and the
// line to the port's owner, whose answer to a trigger asked of it comes in by itself. Watched,
// that answer wakes the thread without the asker making a call to say it asked: its request is
// all a served trigger costs the calling thread.
class TriggerWakeups
{
public:
    // Throws Error when the process cannot make a timer or a set to wait on.
    TriggerWakeups();
    ~TriggerWakeups();
    TriggerWakeups(const TriggerWakeups&) = delete;
    TriggerWakeups& operator=(const TriggerWakeups&) = delete;

    void setAlarm(Clock::time_point when);
    // The next bytes (or hang-up) on the socket wake the thread once, until it is watched
    // again. False where it cannot be watched: then something else must wake the thread.
    bool watchLine(int socket);

    struct Woken
    {
        bool byAlarm = false;
        bool byLine = false;
        bool failed = false;        // the set cannot be waited on: never loop on it
        Clock::time_point alarmDue; // what the alarm was last set for
    };
    // Until the alarm, a watched line, or at most for the time given.
    Woken sleep(std::optional<std::chrono::milliseconds> atMost);

private:
    int alarm = -1;
    int poller = -1;
    std::atomic<Clock::rep> alarmAt{0}; // set by callers, read by the thread
};

} // namespace port
