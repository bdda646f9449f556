#include "port/timing/RealTime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace port {

namespace {

// The highest priority RLIMIT_RTPRIO lets this process take without CAP_SYS_NICE (0: none);
// with the capability the kernel allows any, and the request below is simply granted.
int priorityLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0)
        return RealTimeScope::priority; // the capability may still grant it
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, RealTimeScope::priority));
}

// Whether any of this process's memory is locked already (the kernel's VmLck).
bool someMemoryLocked()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[128];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmLck:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kib > 0;
}

} // namespace

RealTimeScope::RealTimeScope()
{
    previousPolicy = sched_getscheduler(0);
    sched_param previous{};
    sched_getparam(0, &previous);
    previousPriority = previous.sched_priority;
    hadRealTime = previousPolicy == SCHED_FIFO || previousPolicy == SCHED_RR;
    // The kernel itself checks RLIMIT_RTPRIO and CAP_SYS_NICE: asking is the only sure test.
    if (previousPolicy >= 0 && !hadRealTime) {
        const sched_param wanted{priorityLimit()};
        fifo = sched_setscheduler(0, SCHED_FIFO, &wanted) == 0;
    }
    // Only what is mapped now: pages the job maps later are not refused for want of lockable memory.
    // Said only when the kernel counts it: a sanitizer's mlockall does nothing, yet returns 0.
    hadLocked = someMemoryLocked();
    locked = !hadLocked && mlockall(MCL_CURRENT) == 0 && someMemoryLocked();
}

RealTimeScope::~RealTimeScope()
{
    if (locked)
        munlockall();
    if (fifo) {
        const sched_param previous{previousPriority};
        sched_setscheduler(0, previousPolicy, &previous);
    }
}

} // namespace port
