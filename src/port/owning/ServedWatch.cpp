#include "port/owning/ServedWatch.h"

#include "port/owning/OwnedWatch.h"
#include "port/owning/ServedPort.h"
#include "port/owning/Subscription.h"

#include <algorithm>
#include <array>

namespace port {

namespace {

using std::chrono::nanoseconds;

constexpr nanoseconds longestInterval{static_cast<std::int64_t>(longestIntervalMs * 1e6)};
// A heartbeat keeps the live view's clock going on a quiet port, and tells a stuck owner
// (none for three of them) from a quiet one.
constexpr nanoseconds heartbeat = std::chrono::milliseconds(500);
// The longest wait for a line before the log's end and a stop request are looked at again.
constexpr nanoseconds lookAgain = std::chrono::milliseconds(100);

Request subscribeRequest(const WatchPlan& plan)
{
    Request request;
    request.op = Request::Op::Subscribe;
    request.registers = plan.registers;
    request.interval = plan.interval;
    request.heartbeat = heartbeat;
    request.successor = true;
    return request;
}

Clock::time_point ownerTime(std::int64_t timeNs)
{
    // The owner's time_ns is CLOCK_MONOTONIC, this machine's steady clock.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(nanoseconds(timeNs)));
}

// The watched registers' values as the owner last told them, in the plan's order; the lines
// of one owner's sample gathered into one sample of the log.
class Follower
{
public:
    Follower(WatchLog& log, const std::function<void(const std::string&)>& warn) : log(log), warn(warn) {}

    // Until the watch is over (true), or until the owner dropped changes (false): the values
    // held here may then be stale, and a new subscription's snapshot says what they are now.
    // Throws OwnerGone when the owner goes away.
    bool follow(Subscription& subscription)
    {
        behind = false;
        take(subscription.snapshot());
        while (!done && !log.over(Clock::now())) {
            const auto deadline = std::min(log.end(), Clock::now() + lookAgain);
            const std::vector<SubscriptionLine> lines = subscription.next(deadline);
            for (const SubscriptionLine& line : lines) {
                take(line);
                if (done || behind)
                    break;
            }
            flush();
            if (behind)
                return false;
            if (lines.empty() && !done)
                log.quiet(std::min(Clock::now(), log.end()));
        }
        return true;
    }

private:
    void take(const SubscriptionLine& line)
    {
        const Clock::time_point t = ownerTime(line.timeNs);
        switch (line.kind) {
        case SubscriptionLine::Kind::Snapshot:
            flush();
            for (const RegisterValue& each : line.values)
                set(each);
            record(t);
            break;
        case SubscriptionLine::Kind::Change:
            if (pending && t != pendingTime)
                flush();
            for (const RegisterValue& each : line.values)
                set(each);
            pending = true;
            pendingTime = t;
            break;
        case SubscriptionLine::Kind::Heartbeat:
            flush();
            if (!done && t < log.end())
                log.quiet(t);
            break;
        case SubscriptionLine::Kind::Dropped:
            flush();
            log.countDropped(line.dropped);
            warn("the port's owner dropped " + std::to_string(line.dropped) +
                 " changes this watch read too slowly; the log goes on without them");
            behind = true;
            break;
        case SubscriptionLine::Kind::Handover:
            // The owner's last line: the port's lock is this watch's now, taken up once the
            // connection closes.
            flush();
            break;
        }
    }

    void set(const RegisterValue& each)
    {
        const std::vector<Register>& watched = log.plan().registers;
        const auto at = std::find(watched.begin(), watched.end(), each.reg);
        if (at != watched.end() && at - watched.begin() < static_cast<std::ptrdiff_t>(values.size()))
            values[static_cast<std::size_t>(at - watched.begin())] = each.value;
    }

    void flush()
    {
        if (pending)
            record(pendingTime);
        pending = false;
    }

    void record(Clock::time_point t)
    {
        if (done || log.over(t)) {
            done = true;
            return;
        }
        const std::size_t count = std::min(log.plan().registers.size(), values.size());
        log.addSamples(1);
        log.record(t, std::span<const std::uint8_t>(values.data(), count));
        done = log.counted();
    }

    WatchLog& log;
    const std::function<void(const std::string&)>& warn;
    std::array<std::uint8_t, 3> values{};
    bool pending = false;
    Clock::time_point pendingTime;
    bool done = false;
    bool behind = false;
};

} // namespace

bool followable(const WatchPlan& plan)
{
    return plan.interval <= longestInterval && !plan.registers.empty();
}

WatchSummary watchThroughOwner(LastingPort& port, const WatchPlan& plan, ChangeSink& sink,
                               const std::function<void(const std::string&)>& warn)
{
    WatchLog log(plan, sink);
    Follower follower(log, warn);
    while (!log.over(Clock::now())) {
        if (Owner* owner = port.owner()) {
            sampleOwned(*owner, log);
            break;
        }
        std::unique_ptr<Subscription> subscription;
        try {
            subscription = Subscription::open(port.ownerSocket(), subscribeRequest(plan));
            if (!subscription) {
                port.arriveAgain(); // it was closing down
                continue;
            }
            if (follower.follow(*subscription))
                break;
        } catch (const OwnerGone&) {
            // Handed the lock, this watch owns the port next: no other command could have
            // changed it unseen in between.
            port.arriveAgain(subscription ? subscription->takeHandedLock() : nullptr);
        }
    }
    return log.finish(true);
}

} // namespace port
