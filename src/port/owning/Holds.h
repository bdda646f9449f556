#pragma once

#include "port/access/Port.h"
#include "port/owning/Protocol.h"
#include "port/timing/Wait.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace port {

// Outputs an owner holds for a while: set when asked, put back on the owner's own timer, so
// that a hold ends on time whatever became of the client that asked for it.
//
// Put back means: each bit of the hold's mask that still has the level the hold gave it goes
// back to the level it had before; a bit another client changed meanwhile is left as it is.
// A hold asked on bits an earlier hold still holds takes those bits over, with the level
// they had before the earlier one: the line goes back to what it was before either.
class Holds
{
public:
    // expire(putBackDue) runs putBackDue with the port in a turn of the owner's: the timer
    // thread calls it when a hold is due. log: one line per put-back that failed; may be empty.
    using Turn = std::function<void(const std::function<void(Port&)>&)>;
    Holds(Turn inTurn, std::function<void(const std::string&)> log);
    ~Holds(); // stops the timer; what is still held stays, putBackAll() first to end it
    Holds(const Holds&) = delete;
    Holds& operator=(const Holds&) = delete;

    // With the port in the caller's turn: sets the bits and holds them for duration.
    // Returns the value written.
    HeldOutput hold(Port& port, Register reg, std::uint8_t mask, std::uint8_t bits,
                    std::chrono::nanoseconds duration, long pid, std::uint8_t* written);
    // With the port in the caller's turn: the holds on these bits put back now (their
    // command was stopped). Returns the register's value then.
    std::uint8_t release(Port& port, Register reg, std::uint8_t mask);
    // With the port in the caller's turn: every hold put back now (the owner is ending).
    void putBackAll(Port& port);
    std::vector<HeldOutput> held() const;

private:
    struct Entry
    {
        HeldOutput output;
        std::uint8_t before = 0; // the levels of the mask's bits before the hold
        Clock::time_point until;
    };
    void run();
    void putBack(Port& port, const Entry& entry);
    void putBackDue(Port& port);

    Turn inTurn;
    std::function<void(const std::string&)> log;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
    bool stopping = false;
    std::thread timer;
};

// True where control lines just set will not stay: set through ppdev by a command that owns
// no port and is served by no owner, they last until the next claim, which resets them.
bool controlLinesResetByNextClaim(const Port& port, Register reg);

// Nanoseconds on CLOCK_MONOTONIC, as the protocol gives times.
std::int64_t monotonicNs(Clock::time_point time);

} // namespace port
