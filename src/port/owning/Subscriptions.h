#pragma once

#include "port/basics/Registers.h"
#include "port/owning/Protocol.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace port {

// The owner's subscribers, and the one loop that samples the port for all of them, at the
// fastest interval any asks, running only while someone subscribes. Each subscriber sees the
// port at its own interval. Nothing here waits on a client: each line goes out with a
// non-blocking send, what the socket cannot take waits in a small queue, and what does not
// fit in that is counted and told as {"dropped":N}.
class Subscriptions
{
public:
    using Values = std::array<std::uint8_t, allRegisters.size()>; // by Register
    // Reads the registers named in one turn of the owner's port; may throw Error.
    using Sample = std::function<Values(const std::vector<Register>&)>;

    explicit Subscriptions(Sample sample, std::function<void(const std::string&)> log = {});
    ~Subscriptions();
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;

    // Takes the connection over, unsent answers first, then the snapshot. Throws Error (and
    // leaves fd alone) when the port cannot be read.
    void adopt(int fd, const Request& request, std::string unsent);
    std::size_t count() const;

private:
    struct Subscriber;
    using Clock = std::chrono::steady_clock;
    void run();
    std::vector<Register> followed() const;
    Clock::duration fastest() const;
    void deliver(Values values, Clock::time_point now, Clock::duration interval);
    void log(const std::string& line) const;

    Sample sample;
    std::function<void(const std::string&)> logLine;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::list<Subscriber> subscribers;
    bool stopping = false;
    bool sampling = false;
    std::thread sampler;
};

} // namespace port
