#pragma once

#include "port/access/SharedPort.h"
#include "port/timing/TriggerWakeups.h"
#include "port/timing/Wait.h"
#include "port/timing/WriteTimes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace port {

// An event code for a recorder (EEG, MEG, eye tracker): the code on the data lines for the
// width, then the reset value.
struct TriggerPlan
{
    std::uint8_t code = 0;
    std::chrono::nanoseconds width{5'000'000};
    std::uint8_t reset = 0;
};

// Throws Error(ExitCode::Usage) for a width under 1 us.
void checkTriggerPlan(const TriggerPlan& plan);

struct TriggerResult
{
    TriggerPlan plan;
    double widthUs = 0; // achieved: from the middle of the code's write to the middle of the reset's
    double delayUs = 0; // from the ask to the code's write: the wait for the trigger held before
    int stoppedBy = 0;  // the stop request (SIGINT...) that cut the width short, or 0
};

// A trigger on its way: its code is on the lines, its reset may still be to come.
class PendingTrigger
{
public:
    PendingTrigger(const TriggerPlan& plan, double delayUs) : plan(plan), delay(delayUs) {}

    const TriggerPlan& asked() const { return plan; }
    // Once over, as the trigger's result says (where the port's owner timed it, only then known).
    double delayUs() const;
    bool done() const;
    // Blocks until the reset is written; throws the Error that stopped it being written.
    TriggerResult wait() const;
    // As wait(), for at most the span given: nothing when the trigger is still held.
    std::optional<TriggerResult> waitFor(std::chrono::nanoseconds span) const;

    void complete(const TriggerResult& result);
    void fail(std::exception_ptr error);

private:
    std::optional<TriggerResult> outcome() const; // under the lock

    TriggerPlan plan;
    double delay;
    mutable std::mutex mutex;
    mutable std::condition_variable finished;
    std::optional<TriggerResult> result;
    std::exception_ptr error;
};

// Sends triggers on one port. A trigger asked while another is held waits for its end, and
// then for its reset to have been on the lines as long as its code was: a recorder that
// samples slowly still sees each code, and the reset between two. So no code is cut short or
// merged. A trigger started without waiting has its reset timed by a thread of its own.
// Where another program owns the port, a trigger up to longestOwnerTimedTrigger wide is asked
// of it, and that program times it: its width holds however late this process runs.
class TriggerSender
{
public:
    using Done = std::function<void(const TriggerResult&)>;

    // onDone, when given, hears of every trigger once its reset is written (from whichever
    // thread wrote it). realTime: the thread that times the resets of triggers started
    // without waiting runs under real time where the process may (see becomeTimingThread()).
    explicit TriggerSender(SharedPort& port, Done onDone = {}, bool realTime = false);
    // Lets the trigger held now end as asked first.
    ~TriggerSender();
    TriggerSender(const TriggerSender&) = delete;
    TriggerSender& operator=(const TriggerSender&) = delete;

    // The whole trigger, in this thread: returns once the reset is written.
    TriggerResult send(const TriggerPlan& plan);
    // Returns once the code is on the lines; the reset follows in the background.
    std::shared_ptr<PendingTrigger> start(const TriggerPlan& plan);
    // As start(), where that needs no wait (no trigger held, its quiet time over, nobody else
    // writing, no owner to ask); else null, having written nothing. Lets a caller that must not
    // block (holding an interpreter's lock) try the fast way first.
    std::shared_ptr<PendingTrigger> tryStart(const TriggerPlan& plan);
    // Waits for the end of the trigger held now, if any.
    void finish();

private:
    struct Held
    {
        std::shared_ptr<PendingTrigger> pending;
        Clock::time_point codeBefore, codeAfter;
        bool atOwner = false; // asked of the port's owner, which times it: its answer to come
    };
    Held putCode(const TriggerPlan& plan);
    // The code written, its reset handed to the thread.
    std::shared_ptr<PendingTrigger> handOver(Held held);
    // Where another program owns the port, the trigger asked of it (this sender's turn taken,
    // the other writers kept out until its answer); nothing where this process must time it.
    // forThread: its answer is the thread's to take, and wakes it.
    std::optional<Held> askOwner(const TriggerPlan& plan, bool forThread);
    TriggerResult ownerAnswer(const Held& held, bool inThread);
    // The line said something (an answer, a hang-up) while the thread slept.
    void lineSpoke();
    // The owner line's next answer wakes the thread (in the turn that uses the line).
    void watchOwnerLine();
    void dropOwnerLine();
    void giveUpTurn();
    TriggerResult holdAndReset(const Held& held);
    void resetInBackground();
    // The code's turn on the lines is over; the next may go out from quietEnd on.
    void endTurn(Clock::time_point quietEnd);

    SharedPort& port;
    Done onDone;
    // The edges' recent writes: the quickest is what the next reset takes at least. Used by one
    // turn at a time (the mutex hands the turns on).
    WriteTimes writeTimes{Clock::duration::zero()};
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Held> background; // handed to the thread, not yet taken
    bool codeOut = false;           // a trigger's code is on the lines, its reset to come
    Clock::time_point quietUntil;   // the last reset stays on the lines until then
    bool busy = false;              // the thread holds a trigger
    bool stopping = false;
    // To the program that owns the port, while one serves it: used by one turn at a time.
    std::unique_ptr<TriggerLine> ownerLine;
    bool lineWatched = false; // its next answer wakes the thread (under the mutex)
    TriggerWakeups wakeups;
    std::thread thread; // last: started once everything it uses is ready
};

} // namespace port
