#include "port/timing/Trigger.h"

#include "port/basics/Error.h"
#include "port/timing/RealTime.h"
#include "port/timing/StopSignals.h"

#include <algorithm>

namespace port {

namespace {

using namespace std::chrono_literals;

// How long before a reset is due the thread that writes it is woken, at the least: earlier where
// wake-ups on this machine have come late lately (wakeAhead()).
constexpr std::chrono::nanoseconds earlyWake = 2ms;
// The longest the thread sleeps with a trigger to reset: then it waits, looking at stop requests.
constexpr std::chrono::nanoseconds latestWake = 20ms;
// The soonest after the code the thread is woken, where the width is at least twice as long.
// Woken at once, under real time, on the processor whose timer wakes it (the one that wrote the
// code), it would take that processor from the thread that wrote the code while that thread
// finishes its work: an owner's answering thread, or a script, then waits out the whole width
// though another processor may be free. A little later, that thread is done (asleep, or gone
// on), and the width still leaves the thread all the time it needs before the reset.
constexpr std::chrono::nanoseconds handOverLead = 200us;
// How often a thread idle with a line to the owner watched looks at it anyway.
constexpr std::chrono::milliseconds lookAtLineAgain = 1s;

double microseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::micro>(span).count();
}

} // namespace

void checkTriggerPlan(const TriggerPlan& plan)
{
    if (plan.width < 1us)
        throw Error(ExitCode::Usage, "a trigger must be held at least 1us (--width)");
}

double PendingTrigger::delayUs() const
{
    std::lock_guard lock(mutex);
    return result ? result->delayUs : delay;
}

bool PendingTrigger::done() const
{
    std::lock_guard lock(mutex);
    return result || error;
}

std::optional<TriggerResult> PendingTrigger::outcome() const
{
    if (error)
        std::rethrow_exception(error);
    return result;
}

TriggerResult PendingTrigger::wait() const
{
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return result || error; });
    return *outcome();
}

std::optional<TriggerResult> PendingTrigger::waitFor(std::chrono::nanoseconds span) const
{
    std::unique_lock lock(mutex);
    finished.wait_for(lock, span, [this] { return result || error; });
    return outcome();
}

void PendingTrigger::complete(const TriggerResult& done)
{
    {
        std::lock_guard lock(mutex);
        result = done;
    }
    finished.notify_all();
}

void PendingTrigger::fail(std::exception_ptr failure)
{
    {
        std::lock_guard lock(mutex);
        if (!result)
            error = failure;
    }
    finished.notify_all();
}

TriggerSender::TriggerSender(SharedPort& port, Done onDone, bool realTime)
    : port(port), onDone(std::move(onDone))
{
    // Writing the value the data lines have changes nothing, but warms the way to the port
    // (the first writes are the slowest) and tells how long a write takes, which the
    // first trigger's reset needs.
    Clock::duration fastest = Clock::duration::max();
    port.exclusively([&fastest](Port& raw) {
        const std::uint8_t now = raw.read(Register::Data);
        for (int warmUp = 0; warmUp < warmUpWrites; ++warmUp) {
            const auto before = Clock::now();
            raw.write(Register::Data, now);
            fastest = std::min(fastest, Clock::now() - before);
        }
    });
    writeTimes = WriteTimes(fastest);
    thread = std::thread([this, realTime] {
        if (realTime)
            becomeTimingThread("voltarix-trig");
        resetInBackground();
    });
}

TriggerSender::~TriggerSender()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    wakeups.setAlarm(Clock::now());
    thread.join();
}

TriggerSender::Held TriggerSender::putCode(const TriggerPlan& plan)
{
    checkTriggerPlan(plan);
    const auto asked = Clock::now();
    Clock::time_point notBefore;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !codeOut; });
        codeOut = true;
        notBefore = quietUntil;
    }
    SharedPort::Stamps stamps;
    try {
        // A write of what the data lines hold already warms the way for the code's. Mostly the
        // last reset's quiet time is over by the call: then nothing to wait for or look at.
        if (notBefore > asked)
            waitUntilWarm(notBefore, [this] { port.update(Register::Data, 0, 0); });
        stamps = port.writeAndHold(Register::Data, plan.code);
    } catch (...) {
        endTurn(Clock::time_point());
        throw;
    }
    return {std::make_shared<PendingTrigger>(plan, microseconds(stamps.before - asked)), stamps.before,
            stamps.after};
}

// The pin changes somewhere inside each write: the width runs from the middle of the code's
// write to the middle of the reset's, so the wait ends half the reset's expected time early
// (and half a slow first write late). The code is written again just before, so that the
// reset's write is as quick as the last ones were.
TriggerResult TriggerSender::holdAndReset(const Held& held)
{
    const TriggerPlan& plan = held.pending->asked();
    writeTimes.add(held.codeAfter - held.codeBefore);
    const bool whole = waitUntilWarm(held.codeBefore + plan.width +
                                         ((held.codeAfter - held.codeBefore) - writeTimes.quickest()) / 2,
                                     [this, &plan] { port.writeHeld(Register::Data, plan.code); });
    TriggerResult result;
    result.plan = plan;
    result.delayUs = held.pending->delayUs();
    result.stoppedBy = whole ? 0 : stopSignal();
    SharedPort::Stamps reset;
    try {
        // Told before other writers go: one that waited for this code finds it over.
        reset = port.writeAndRelease(Register::Data, plan.reset, [&](const SharedPort::Stamps& stamps) {
            result.widthUs =
                microseconds((stamps.before - held.codeBefore) + (stamps.after - held.codeAfter)) / 2;
            held.pending->complete(result);
        });
    } catch (...) {
        endTurn(Clock::time_point());
        throw;
    }
    writeTimes.add(reset.after - reset.before);
    endTurn(reset.after + plan.width);
    if (onDone)
        onDone(result);
    return result;
}

void TriggerSender::endTurn(Clock::time_point quietEnd)
{
    {
        std::lock_guard lock(mutex);
        codeOut = false;
        quietUntil = quietEnd;
    }
    changed.notify_all();
}

void TriggerSender::watchOwnerLine()
{
    std::lock_guard lock(mutex);
    if (!lineWatched)
        lineWatched = wakeups.watchLine(ownerLine->descriptor());
}

void TriggerSender::dropOwnerLine()
{
    ownerLine.reset(); // its socket closed leaves the set the thread waits on
    std::lock_guard lock(mutex);
    lineWatched = false;
}

void TriggerSender::lineSpoke()
{
    std::unique_lock lock(mutex);
    // The answer can come before the asker has handed its trigger over: wait for that. Once it
    // has spoken, the line is quiet for the thread until watched again: the turn that takes the
    // answer does that, and a line that spoke for no trigger of the thread's (the answer to one
    // sent whole, a hang-up) waits for the next trigger started.
    changed.wait(lock, [this] { return background || !codeOut || stopping; });
    lineWatched = false;
}

void TriggerSender::giveUpTurn()
{
    {
        std::lock_guard lock(mutex);
        codeOut = false;
    }
    changed.notify_all();
}

std::optional<TriggerSender::Held> TriggerSender::askOwner(const TriggerPlan& plan, bool forThread)
{
    if (plan.width > longestOwnerTimedTrigger || !port.served())
        return std::nullopt;
    checkTriggerPlan(plan);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !codeOut; });
        codeOut = true;
    }
    try {
        port.keepWritersOut();
    } catch (...) {
        giveUpTurn();
        throw;
    }
    // A line kept from an owner that has gone since fails at once, having asked nothing: the
    // owner there now, if any, is asked instead.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (!ownerLine)
                ownerLine = port.triggerLine();
            if (!ownerLine)
                break;
            if (forThread)
                watchOwnerLine();
            ownerLine->ask(plan.code, plan.width, plan.reset);
            // The owner times it, and says its delay: no clock read here.
            return Held{std::make_shared<PendingTrigger>(plan, 0.0), {}, {}, true};
        } catch (const Error&) {
            dropOwnerLine();
        }
    }
    port.letWritersIn();
    giveUpTurn();
    return std::nullopt;
}

TriggerResult TriggerSender::ownerAnswer(const Held& held, bool inThread)
{
    TriggerResult result;
    result.plan = held.pending->asked();
    try {
        const TriggerLine::Answer answer = ownerLine->answer();
        result.widthUs = answer.widthUs;
        result.delayUs = answer.delayUs;
    } catch (...) {
        dropOwnerLine(); // the owner went away mid-way, or stalled: the next asks afresh
        port.letWritersIn();
        endTurn(Clock::now() + result.plan.width);
        throw;
    }
    // Told before other writers go, as a trigger timed here is.
    held.pending->complete(result);
    port.letWritersIn();
    // Ready for the next trigger's answer while the turn is still this one's, so that the
    // next caller need not.
    if (inThread)
        watchOwnerLine();
    endTurn(Clock::now() + result.plan.width);
    if (onDone)
        onDone(result);
    return result;
}

TriggerResult TriggerSender::send(const TriggerPlan& plan)
{
    if (const auto held = askOwner(plan, false))
        return ownerAnswer(*held, false);
    return holdAndReset(putCode(plan));
}

std::shared_ptr<PendingTrigger> TriggerSender::start(const TriggerPlan& plan)
{
    if (auto held = askOwner(plan, true)) {
        std::shared_ptr<PendingTrigger> pending = held->pending;
        bool watched = false;
        {
            std::lock_guard lock(mutex);
            background = std::move(*held);
            watched = lineWatched;
        }
        changed.notify_all();
        // The answer wakes the thread when it comes; else the thread waits for it from now.
        if (!watched)
            wakeups.setAlarm(Clock::now());
        return pending;
    }
    return handOver(putCode(plan));
}

std::shared_ptr<PendingTrigger> TriggerSender::tryStart(const TriggerPlan& plan)
{
    if (port.served())
        return nullptr; // an owner to ask, over a socket
    checkTriggerPlan(plan);
    const auto asked = Clock::now();
    {
        std::unique_lock lock(mutex, std::try_to_lock);
        if (!lock.owns_lock() || codeOut || quietUntil > asked)
            return nullptr;
        codeOut = true;
    }
    std::optional<SharedPort::Stamps> stamps;
    try {
        stamps = port.tryWriteAndHold(Register::Data, plan.code);
    } catch (...) {
        endTurn(Clock::time_point());
        throw;
    }
    if (!stamps) {
        giveUpTurn();
        return nullptr;
    }
    return handOver({std::make_shared<PendingTrigger>(plan, microseconds(stamps->before - asked)),
                     stamps->before, stamps->after});
}

std::shared_ptr<PendingTrigger> TriggerSender::handOver(Held held)
{
    std::shared_ptr<PendingTrigger> pending = held.pending;
    const TriggerPlan& plan = pending->asked();
    // Early enough for the thread to be up whatever the machine does; it waits the rest, and
    // sees a stop request (Ctrl-C) within a few milliseconds even in a long width. The clock
    // read just after the code's write stands for now.
    const auto now = held.codeAfter;
    const auto soonest = plan.width >= 2 * handOverLead ? now + handOverLead : now;
    const auto ahead = std::max<Clock::duration>(earlyWake, wakeAhead());
    const auto wake = std::min(
        std::max(held.codeBefore + plan.width - std::min<Clock::duration>(plan.width, ahead), soonest),
        now + latestWake);
    {
        std::lock_guard lock(mutex);
        background = std::move(held);
    }
    changed.notify_all(); // a thread woken by its line may be waiting for it
    wakeups.setAlarm(wake);
    return pending;
}

void TriggerSender::finish()
{
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !background && !busy && !codeOut; });
    }
    port.waitUntilReleased();
}

void TriggerSender::resetInBackground()
{
    for (;;) {
        std::unique_lock lock(mutex);
        if (!background) {
            if (stopping)
                return;
            // A line that is watched may wait for an answer that never comes (an owner that
            // stalled): then the thread looks now and then, and the answer's wait says so.
            const auto atMost = lineWatched ? std::optional(lookAtLineAgain) : std::nullopt;
            lock.unlock();
            const auto slept = Clock::now();
            const TriggerWakeups::Woken woken = wakeups.sleep(atMost);
            if (woken.failed)
                return; // cannot happen with a valid set; never spin on it
            // How late the alarm woke it tells what the next wake needs ahead; one that went off
            // before the thread came to sleep tells nothing.
            const auto woke = Clock::now();
            if (woken.byAlarm && slept < woken.alarmDue)
                learnLateWake(woke, woke - woken.alarmDue);
            if (woken.byLine)
                lineSpoke();
            continue;
        }
        const Held held = std::move(*background);
        background.reset();
        busy = true;
        lock.unlock();
        try {
            if (held.atOwner)
                ownerAnswer(held, true);
            else
                holdAndReset(held);
        } catch (...) {
            held.pending->fail(std::current_exception());
        }
        lock.lock();
        busy = false;
        lock.unlock();
        changed.notify_all();
    }
}

} // namespace port
