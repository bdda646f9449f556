#include "port/events/FollowEvents.h"

#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/timing/ChangeRecorder.h"
#include "port/timing/StopSignals.h"
#include "port/timing/Wait.h"
#include "port/timing/Watch.h"

#include <vector>

namespace port {

namespace {

std::int64_t monotonicNs(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Thrown through the watch to end it: it has no way to be told but a signal.
struct Ended
{
    FollowEnd why;
};

// The watch's changes, turned into events.
class EventSink : public ChangeSink
{
public:
    EventSink(const FollowPlan& plan, EdgeDetector& detector) : plan(plan), detector(detector) {}

    void begin(std::span<const Register>) override { startNs = monotonicNs(Clock::now()); }
    void change(const Change& change) override
    {
        sampled(change.reg, change.value, startNs + change.tUs * 1000);
    }
    void sampled(Register reg, std::uint8_t value, std::int64_t timeNs)
    {
        detector.sample(reg, value, timeNs, due);
        deliver();
    }
    void end(std::int64_t, int) override {}

    void betweenSamples()
    {
        if (plan.betweenSamples)
            plan.betweenSamples();
        const bool goOn = detector.tick(monotonicNs(Clock::now()), due);
        deliver();
        if (!goOn)
            throw Ended{FollowEnd::Idle};
        if (!started && plan.started)
            plan.started();
        started = true;
        if (plan.stopRequested && plan.stopRequested())
            throw Ended{FollowEnd::Stopped};
    }

private:
    void deliver()
    {
        for (const PinEvent& event : due) {
            if (plan.event)
                plan.event(event);
            if (!event.idle() && plan.count && ++edges >= *plan.count) {
                due.clear();
                throw Ended{FollowEnd::Count};
            }
        }
        due.clear();
    }

    const FollowPlan& plan;
    EdgeDetector& detector;
    std::vector<PinEvent> due;
    std::int64_t startNs = 0;
    std::uint64_t edges = 0;
    bool started = false;
};

// The longest wait for an interrupt: the idle timeout and a stop request are looked at between
// two (a stop signal may wake another of the process's threads and not this wait). Each wake-up
// costs processor time: five a second.
constexpr std::chrono::milliseconds ackWaitSlice{200};
constexpr std::uint8_t nAckBit = 0x40; // status bit 6, the pin's level as it is

// Each interrupt is one acknowledge pulse, over by the time it is seen. The status is read
// after each wait all the same: for the register's value the event carries, and because some
// ports raise their interrupt again only once their status has been read.
FollowEnd followAcks(Port& port, const FollowPlan& plan)
{
    for (const EdgeRule& rule : plan.events.rules)
        if (rule.pin->number != 10)
            throw Error(ExitCode::Usage, "only nAck (pin 10) can be followed by the port's interrupt");
    EdgeDetector detector(plan.events);
    EventSink sink(plan, detector);
    try {
        sink.sampled(Register::Status, port.read(Register::Status), monotonicNs(Clock::now()));
        for (;;) {
            sink.betweenSamples();
            if (stopSignal() != 0)
                return FollowEnd::Stopped;
            const AckInterrupts::Seen seen = plan.waitForAcks(ackWaitSlice);
            if (seen.count == 0)
                continue;
            const std::uint8_t status = port.read(Register::Status);
            const std::int64_t at = monotonicNs(seen.at);
            for (int pulse = 0; pulse < seen.count; ++pulse) {
                sink.sampled(Register::Status, status & ~nAckBit, at);
                sink.sampled(Register::Status, status | nAckBit, at);
            }
        }
    } catch (const Ended& ended) {
        return ended.why;
    }
}

} // namespace

FollowEnd followEvents(Port& port, const FollowPlan& plan)
{
    if (plan.waitForAcks)
        return followAcks(port, plan);
    EdgeDetector detector(plan.events);
    EventSink sink(plan, detector);
    WatchPlan watchPlan;
    watchPlan.registers = detector.registers();
    watchPlan.interval = plan.interval;
    watchPlan.betweenBatches = [&sink] { sink.betweenSamples(); };
    watchPlan.told = plan.told;
    watchPlan.othersWaiting = plan.othersWaiting;
    try {
        watch(port, watchPlan, sink);
    } catch (const Ended& ended) {
        return ended.why;
    }
    return FollowEnd::Stopped;
}

} // namespace port
