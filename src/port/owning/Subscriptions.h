#pragma once

#include "port/basics/Registers.h"
#include "port/owning/Protocol.h"

#include <array>
#include <atomic>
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
    // The registers read in one turn of the owner's port, and that turn's place among the
    // owner's turns (see note()).
    struct Sampled
    {
        Values values{};
        std::uint64_t turn = 0;
    };
    // Reads the registers named in one turn of the owner's port; may throw Error.
    using Sample = std::function<Sampled(const std::vector<Register>&)>;

    explicit Subscriptions(Sample sample, std::function<void(const std::string&)> log = {});
    ~Subscriptions();
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;

    // Takes the connection over, unsent answers first, then the snapshot. Throws Error (and
    // leaves fd alone) when the port cannot be read.
    void adopt(int fd, const Request& request, std::string unsent);
    std::size_t count() const;
    // Whether any subscriber follows reg: only then is a change worth a note.
    bool follows(Register reg) const;
    // What a client's access made of reg, read back in the owner's turn number turn: told at
    // once to every subscriber that follows reg, whatever its interval, so that no change made
    // through the owner waits for (or slips between) the samples. A sample taken in an earlier
    // turn, handed in later, no longer speaks for reg.
    void note(Register reg, std::uint8_t value, std::uint64_t turn);
    // Stops the sampling for good; the subscribers stay connected until this goes.
    void stop();
    // Once stopped, with the port closed: sends the port's lock (lockFd) with the last line to
    // the first subscriber that asked to succeed the owner, is this user's, and is not behind.
    // False when none took it.
    bool handOver(int lockFd);

private:
    struct Subscriber;
    using Clock = std::chrono::steady_clock;
    void run();
    Sampled sampleUntilChange(const std::vector<Register>& registers, Clock::duration interval);
    std::vector<Register> followed() const;
    Clock::duration fastest() const;
    void deliver(Sampled sampled, const std::vector<Register>& registers, Clock::time_point now,
                 Clock::duration interval);
    // The sample's values, each register as the latest turn that read it says.
    void latestOf(Sampled& sampled, const std::vector<Register>& registers);
    void refollow();
    void log(const std::string& line) const;

    Sample sample;
    std::function<void(const std::string&)> logLine;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::list<Subscriber> subscribers;
    Values lastSampled{}; // by the sampling loop alone
    Values latest{};      // by register: the value the latest turn read
    std::array<std::uint64_t, allRegisters.size()> latestTurn{}; // and which turn that was
    std::atomic<unsigned> followedMask{0};                       // a bit by register
    std::vector<Register> followedRegisters;                     // by the subscribers now: see refollow()
    Clock::duration fastestInterval{};
    std::uint64_t followChanges = 0;
    bool stopping = false;
    bool sampling = false;
    std::thread sampler;
};

} // namespace port
