#pragma once

namespace port {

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

    // The priority asked for: above every ordinary process, below the kernel's interrupt
    // threads (50) and the audio servers that commonly run at 70 or more.
    static constexpr int priority = 10;

private:
    bool fifo = false; // taken here, to give back
    bool locked = false;
    bool hadRealTime = false; // before, and left alone
    bool hadLocked = false;
    int previousPolicy = 0;
    int previousPriority = 0;
};

} // namespace port
