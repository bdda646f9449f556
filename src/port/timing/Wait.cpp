#include "port/timing/Wait.h"

#include "port/basics/PriorityInheritingMutex.h"
#include "port/timing/StopSignals.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <sched.h>

namespace port {

namespace {

using namespace std::chrono_literals;

// A precise wait sleeps, then spins the last stretch on the clock. The stretch must cover
// how late a sleep ends (timer slack, wake-up; on a loaded or virtual machine, often hundreds
// of microseconds, at times milliseconds), else the deadline passes in the sleep. So it is
// learnt from the sleeps themselves: twice the worst lateness lately, which rises at once
// and halves with each second that brings nothing worse. It is never under 2 ms: now and then
// a sleep ends a millisecond late with nothing before it to learn from, and a width is what
// a user checks first (a spin costs a processor only for the last 2 ms before each edge).
constexpr Clock::duration shortestSpin = 2ms;
constexpr Clock::duration longestSpin = 50ms;
constexpr Clock::duration lateHalfLife = 1s;
// Longest single sleep, so a stop request that lands just before one is still seen soon.
constexpr auto longestSleep = 20ms;

class Lateness
{
public:
    Clock::duration now(Clock::time_point t)
    {
        const std::lock_guard lock(mutex);
        return faded(t);
    }
    void learn(Clock::time_point t, Clock::duration late)
    {
        const std::lock_guard lock(mutex);
        worst = std::max(faded(t), late);
        learnt = t;
    }

private:
    Clock::duration faded(Clock::time_point t) const
    {
        const auto halvings = (t - learnt) / lateHalfLife;
        return halvings >= 32 ? Clock::duration::zero() : worst / (Clock::rep{1} << halvings);
    }
    // Waits in several threads share what they learn, real-time ones among them.
    PriorityInheritingMutex mutex;
    Clock::duration worst{0};
    Clock::time_point learnt;
};

Lateness lateness;

Clock::duration spinStretch(Clock::time_point now)
{
    return std::clamp<Clock::duration>(2 * lateness.now(now), shortestSpin, longestSpin);
}

// Real-time scheduling has a ceiling the kernel keeps (sched_rt_runtime_us: by default 0.95 s of
// each second for all real-time work): a real-time thread that spins through a whole second is
// stopped for the rest of it, 50 ms late whatever it waits for. So a thread that kept its
// processor through most of 0.8 s, resting less than 0.1 s of it, gives real time up before it
// comes to that, for the rest of its run: an ordinary thread that spins is seldom kept off its
// processor that long. Its own processor time is what counts, as the kernel counts it: a thread
// that waits between its jobs (for a timer, a request) rests then, though not in these waits.
class SpinBudget
{
public:
    void spinning(Clock::time_point now)
    {
        if (windowStart == Clock::time_point{}) {
            begin(now);
            return;
        }
        if (now - windowStart < window)
            return;
        if ((now - windowStart) - (processorTime() - usedBefore) < leastRest)
            giveUpRealTime();
        begin(now);
    }

private:
    void begin(Clock::time_point now)
    {
        windowStart = now;
        usedBefore = processorTime();
    }
    static Clock::duration processorTime()
    {
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }
    static void giveUpRealTime()
    {
        const int policy = sched_getscheduler(0);
        if (policy != SCHED_FIFO && policy != SCHED_RR)
            return;
        const sched_param ordinary = {};
        sched_setscheduler(0, SCHED_OTHER, &ordinary);
    }

    static constexpr Clock::duration window = 800ms;
    static constexpr Clock::duration leastRest = 100ms;
    Clock::time_point windowStart;
    Clock::duration usedBefore{0};
};

thread_local SpinBudget spinBudget;

// Sleeps to the time given, on the same clock as Clock (CLOCK_MONOTONIC), and tells how late
// it woke, to learn from. A signal cuts it short (EINTR): the caller's loop looks at the stop request again.
void sleepUntil(Clock::time_point wake)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wake.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == 0) {
        const auto woke = Clock::now();
        lateness.learn(woke, woke - wake);
    }
}

} // namespace

Clock::duration wakeAhead()
{
    return spinStretch(Clock::now());
}

void learnLateWake(Clock::time_point woke, Clock::duration late)
{
    if (late > Clock::duration::zero())
        lateness.learn(woke, late);
}

bool waitUntil(Clock::time_point deadline, Waiting how)
{
    const auto spin = how == Waiting::Precise ? spinStretch(Clock::now()) : Clock::duration::zero();
    for (;;) {
        if (stopSignal() != 0)
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return true;
        spinBudget.spinning(now);
        const auto left = deadline - now;
        if (left > spin)
            sleepUntil(now + std::min<Clock::duration>(left - spin, longestSleep));
    }
}

} // namespace port
