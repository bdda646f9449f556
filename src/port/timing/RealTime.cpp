#include "port/timing/RealTime.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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

// The kernel's struct sched_attr, which the C library does not declare.
struct SchedulingAttributes
{
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = SCHED_OTHER;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0; // for an ordinary thread: the slice it asks for
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};

// The calling thread's slice (see answeringSlice; 0: the kernel's own), its nice value kept.
void askForSlice(std::chrono::nanoseconds slice)
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno != 0)
        return;
    SchedulingAttributes wanted;
    wanted.nice = nice;
    wanted.runtime = static_cast<std::uint64_t>(slice.count());
    [[maybe_unused]] const long refused = syscall(SYS_sched_setattr, 0, &wanted, 0);
}

} // namespace

bool takeRealTimeForThisThread()
{
    int policy = 0;
    sched_param now{};
    if (pthread_getschedparam(pthread_self(), &policy, &now) == 0 &&
        (policy == SCHED_FIFO || policy == SCHED_RR))
        return true;
    // The kernel itself checks RLIMIT_RTPRIO and CAP_SYS_NICE: asking is the only sure test.
    const sched_param wanted{priorityLimit()};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &wanted) == 0;
}

bool becomeTimingThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
    return takeRealTimeForThisThread();
}

void becomeOrdinaryThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
    const sched_param ordinary{0};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
    // A thread starts with its creator's nice value: one the answering thread started (a
    // subscriptions' sampler) goes back to the process's own.
    errno = 0;
    if (const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())); errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), processNice);
    askForSlice(std::chrono::nanoseconds(0)); // the kernel's own, whatever its creator asked for
}

void becomeAnsweringThread(const char* name)
{
    becomeOrdinaryThread(name);
    // The nice value is the thread's own on Linux: setpriority() on its thread id.
    [[maybe_unused]] const int refused =
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), answeringNice);
    askForSlice(answeringSlice);
}

bool realTimeAvailable()
{
    static std::once_flag asked;
    static bool available = false;
    std::call_once(asked, [] { std::thread([] { available = takeRealTimeForThisThread(); }).join(); });
    return available;
}

RealTimeAdvice realTimeAdvice()
{
    if (holdsCapability(CAP_SYS_NICE))
        return {
            "the kernel refused real-time scheduling to a process that may ask for it (a container, or a "
            "control group without a real-time budget)",
            "run the owner where the kernel grants SCHED_FIFO: outside the container, or with its real-time "
            "budget set"};
    return {"this user may not have real-time scheduling (RLIMIT_RTPRIO is 0), so a busy machine can make "
            "triggers, "
            "holds, pulses and steps late by milliseconds",
            "let the group lp have it: sudo cp " VOLTARIX_REALTIME_LIMITS
            " /etc/security/limits.d/ and log in "
            "again; or let the system own the port: sudo systemctl enable --now voltarix-port-serve"};
}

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
