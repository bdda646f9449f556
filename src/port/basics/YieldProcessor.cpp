#include "port/basics/YieldProcessor.h"

#include <ctime>
#include <sched.h>

namespace port {

// sched_yield() hands the processor only to threads of the same real-time priority: a real-time
// thread that waits that way for an ordinary one keeps it off its processor until the kernel
// moves it elsewhere, tens of milliseconds with both processors busy (seen: 30 ms at the median,
// up to 100 ms). Such a thread sleeps a moment instead; woken, it takes the processor back at once.
void yieldProcessor()
{
    if (!runsRealTime()) {
        sched_yield();
        return;
    }
    const timespec moment{0, 20'000};
    nanosleep(&moment, nullptr);
}

bool runsRealTime()
{
    const int policy = sched_getscheduler(0);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

} // namespace port
