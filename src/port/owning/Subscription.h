#pragma once

#include "port/owning/Protocol.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace port {

// A subscription to the program that owns a port (docs/owner.md), from the subscriber's side:
// the snapshot, then the changes, heartbeats and drop notices as they come, read as values.
class Subscription
{
public:
    using Clock = std::chrono::steady_clock;

    // Connects and subscribes (request: a Subscribe request). Null when nobody listens there;
    // Error with the owner's words and fix when it refuses; OwnerGone when it closes before
    // the snapshot.
    static std::unique_ptr<Subscription> open(const std::string& socketPath, const Request& request);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    const SubscriptionLine& snapshot() const { return first; }
    // The lines that came by deadline: once one has come, every whole line already here, and
    // no more waiting; none when the deadline passed first. Throws OwnerGone once the owner
    // closed the connection, Error when it sends what is no subscription line or stops
    // sending even heartbeats.
    std::vector<SubscriptionLine> next(Clock::time_point deadline);

private:
    Subscription(int fd, std::string socketPath, Clock::duration heartbeat);
    void takeWholeLines(std::vector<SubscriptionLine>& lines);
    bool receive(Clock::time_point deadline); // false when the deadline came first
    [[noreturn]] void fail(const std::string& what, bool gone) const;

    int fd;
    std::string socketPath;
    Clock::duration patience; // no line for this long: the owner is stuck
    Clock::time_point lastLine;
    std::string received; // bytes after the last whole line
    SubscriptionLine first;
    std::vector<SubscriptionLine> pending; // came with the snapshot
};

} // namespace port
