#include "port/events/FollowEvents.h"

#include "port/timing/ChangeRecorder.h"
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
        detector.sample(change.reg, change.value, startNs + change.tUs * 1000, due);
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

} // namespace

FollowEnd followEvents(Port& port, const FollowPlan& plan)
{
    EdgeDetector detector(plan.events);
    EventSink sink(plan, detector);
    WatchPlan watchPlan;
    watchPlan.registers = detector.registers();
    watchPlan.interval = plan.interval;
    watchPlan.betweenBatches = [&sink] { sink.betweenSamples(); };
    try {
        watch(port, watchPlan, sink);
    } catch (const Ended& ended) {
        return ended.why;
    }
    return FollowEnd::Stopped;
}

} // namespace port
