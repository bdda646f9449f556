#pragma once

#include "port/access/Privileges.h"

#include <chrono>
#include <string>

namespace port {

// For the calling thread alone, for good: SCHED_FIFO at timingPriority where the process may
// have it (see RealTimeScope). True when the thread runs under real time now (taken here, or
// had already).
bool takeRealTimeForThisThread();

// takeRealTimeForThisThread(), the thread named first (at most 15 characters) so that
// "top -H", "ps -L" and the kernel's /proc/PID/task/TID show which thread times.
bool becomeTimingThread(const char* name);

// The calling thread named, and under ordinary scheduling whatever the thread that started it
// had (a pulse under real time starts its owner's threads): for threads that answer, sample
// or wait, which must never keep a processor from the others.
void becomeOrdinaryThread(const char* name);

// becomeOrdinaryThread(), at answeringNice where the process may lower its nice value (left as
// it is where not), and asking for the shortest slice (answeringSlice): for the thread that
// answers clients, which must come before the busy ordinary processes of the machine and
// never before the timing threads.
void becomeAnsweringThread(const char* name);

// The slice the answering thread asks for: it works for microseconds when woken. A kernel
// whose scheduler takes a slice from each thread (EEVDF, Linux 6.12 on) lets a thread with a
// short one take the processor from a busy program as it wakes, where a nice value alone
// gives it more time but lets it wait for that program's slice (3 ms or more) first. Older
// kernels ignore it; no privilege is needed.
inline constexpr std::chrono::microseconds answeringSlice{100};

// Whether a thread of this process may have real time: asked of the kernel once, from a
// thread made for the question (this one's scheduling stays as it is), and remembered.
bool realTimeAvailable();

// Why timing runs without real time in this process, and the one change that grants it, as
// an Error's message and fix would say them.
struct RealTimeAdvice
{
    std::string why;
    std::string fix;
};
RealTimeAdvice realTimeAdvice();

// For the span of a timed job (a pulse train, a trigger): real-time scheduling (SCHED_FIFO)
// and the process's memory locked in RAM, where the process may have them (RLIMIT_RTPRIO
// above 0, or CAP_SYS_NICE; RLIMIT_MEMLOCK large enough, or CAP_IPC_LOCK). Where it may not,
// nothing changes and nothing fails: the job runs as it would have. Both are given back,
// as they were, when the object goes. A process that has either already (run under chrt,
// or locking its own memory) keeps it as it is: the scope neither lowers nor undoes it.
class RealTimeScope
{
public:
    RealTimeScope();
    ~RealTimeScope();
    RealTimeScope(const RealTimeScope&) = delete;
    RealTimeScope& operator=(const RealTimeScope&) = delete;

    bool scheduling() const { return fifo || hadRealTime; }
    bool memoryLocked() const { return locked || hadLocked; }

    static constexpr int priority = timingPriority;

private:
    bool fifo = false; // taken here, to give back
    bool locked = false;
    bool hadRealTime = false; // before, and left alone
    bool hadLocked = false;
    int previousPolicy = 0;
    int previousPriority = 0;
};

} // namespace port
