#pragma once

#include "port/owning/PortLock.h"
#include "port/owning/Protocol.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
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
    // The port's lock, when the owner handed it over as it ended (a successor's subscription);
    // else null. Once only.
    std::unique_ptr<PortLock> takeHandedLock();

private:
    Subscription(int fd, std::string socketPath, Clock::duration heartbeat);
    void takeWholeLines(std::vector<SubscriptionLine>& lines);
    // False when the deadline came first, or the owner closed the connection (closed).
    bool receive(Clock::time_point deadline);
    ssize_t receiveWithDescriptor(char* buffer, std::size_t size);
    [[noreturn]] void fail(const std::string& what, bool gone) const;

    int fd;
    std::string socketPath;
    Clock::duration patience; // no line for this long: the owner is stuck
    Clock::time_point lastLine;
    std::string received; // bytes after the last whole line
    SubscriptionLine first;
    std::vector<SubscriptionLine> pending; // came with the snapshot
    int handed = -1;                       // a descriptor that came with a line
    bool closed = false;                   // the owner closed the connection
};

} // namespace port
