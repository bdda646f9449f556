#include "port/owning/Subscriptions.h"

#include "port/basics/Error.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace port {

namespace {

// Lines a subscriber has not taken yet, past what its socket holds: a few hundred events.
// Past this the news is stale anyway; the subscriber is told how many it missed instead.
constexpr std::size_t maxQueued = 16 * 1024;
constexpr std::size_t maxSubscribers = 256;
constexpr std::chrono::milliseconds hangUpCheckEvery{5};

std::int64_t nanoseconds(std::chrono::steady_clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

} // namespace

struct Subscriptions::Subscriber
{
    int fd = -1;
    std::vector<Register> registers;
    Clock::duration interval;
    Clock::duration heartbeat;
    Values last{};
    Clock::time_point due;
    Clock::time_point lastLine;
    Clock::time_point lastHangUpCheck;
    std::uint64_t seq = 0;     // changes so far, sent or dropped
    std::uint64_t dropped = 0; // not yet told
    std::string queued;
    bool gone = false;

    ~Subscriber()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // False when there is no room: the line is the subscriber's loss.
    bool queue(const std::string& line, Clock::time_point now)
    {
        if (queued.size() + line.size() > maxQueued)
            return false;
        queued += line;
        lastLine = now;
        return true;
    }

    void flush()
    {
        while (!queued.empty()) {
            const ssize_t n = ::send(fd, queued.data(), queued.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                gone = errno != EAGAIN && errno != EWOULDBLOCK;
                return;
            }
            queued.erase(0, static_cast<std::size_t>(n));
        }
    }

    void tellDropped(Clock::time_point now)
    {
        if (dropped != 0 && queue(droppedLine(dropped, seq), now))
            dropped = 0;
    }

    void change(Register reg, std::uint8_t value, std::uint8_t changed, Clock::time_point now)
    {
        ++seq;
        tellDropped(now);
        if (dropped != 0 || !queue(changeLine(seq, nanoseconds(now), reg, value, changed), now))
            ++dropped;
    }

    // A sample at the subscriber's own pace: its changes, else a heartbeat once it is due.
    void look(const Values& values, Clock::time_point now)
    {
        tellDropped(now);
        bool changedAny = false;
        for (Register reg : registers) {
            const auto at = static_cast<std::size_t>(reg);
            if (values[at] != last[at]) {
                change(reg, values[at], static_cast<std::uint8_t>(values[at] ^ last[at]), now);
                changedAny = true;
            }
        }
        last = values;
        if (!changedAny && now - lastLine >= heartbeat)
            queue(heartbeatLine(seq, nanoseconds(now)), now);
        // A subscriber that fell behind starts again from now, rather than catch up in a burst.
        due = std::max(due + interval, now);
        flush();
        if (!gone && now - lastHangUpCheck >= hangUpCheckEvery) {
            lastHangUpCheck = now;
            gone = hungUp();
        }
    }

    // A hang-up shows when a line is sent; it is looked for between samples too, so that a
    // gone subscriber stops the sampling without waiting for its next heartbeat: every few
    // milliseconds, not each sample, which a subscriber flat out would pay a system call for.
    bool hungUp() const
    {
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
};

Subscriptions::Subscriptions(Sample s, std::function<void(const std::string&)> log)
    : sample(std::move(s)), logLine(std::move(log))
{
}

Subscriptions::~Subscriptions()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (sampler.joinable())
        sampler.join();
}

void Subscriptions::log(const std::string& line) const
{
    if (logLine)
        logLine(line);
}

std::size_t Subscriptions::count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return subscribers.size();
}

void Subscriptions::adopt(int fd, const Request& request, std::string unsent)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (subscribers.size() >= maxSubscribers)
            throw Error(ExitCode::Failed,
                        "the port's owner has " + std::to_string(maxSubscribers) + " subscribers already",
                        "try again in a moment, or follow the port from a program that subscribes already");
    }
    const Values values = sample(request.registers);
    const Clock::time_point now = Clock::now();
    std::vector<RegisterValue> snapshot;
    for (Register reg : request.registers)
        snapshot.push_back({reg, values[static_cast<std::size_t>(reg)]});
    {
        std::lock_guard<std::mutex> lock(mutex);
        Subscriber& subscriber = subscribers.emplace_back();
        subscriber.fd = fd;
        subscriber.registers = request.registers;
        subscriber.interval = request.interval;
        subscriber.heartbeat = request.heartbeat;
        subscriber.last = values;
        subscriber.due = now + subscriber.interval;
        subscriber.queued = std::move(unsent);
        subscriber.queue(snapshotLine(nanoseconds(now), snapshot), now);
        subscriber.flush();
        if (!sampling) {
            if (sampler.joinable())
                sampler.join(); // it has left its loop: sampling is false
            sampling = true;
            sigset_t all, previous;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &previous);
            sampler = std::thread([this] { run(); });
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }
    wake.notify_all();
}

std::vector<Register> Subscriptions::followed() const
{
    std::vector<Register> registers;
    for (const Subscriber& subscriber : subscribers)
        for (Register reg : subscriber.registers)
            if (std::find(registers.begin(), registers.end(), reg) == registers.end())
                registers.push_back(reg);
    return registers;
}

Subscriptions::Clock::duration Subscriptions::fastest() const
{
    Clock::duration shortest = Clock::duration::max();
    for (const Subscriber& subscriber : subscribers)
        shortest = std::min(shortest, subscriber.interval);
    return shortest;
}

void Subscriptions::run()
{
    // The kernel may let a sleep run 50 us late to gather wake-ups: at the shortest intervals
    // that would be most of the interval. This thread's own sleeps only.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    std::unique_lock<std::mutex> lock(mutex);
    Clock::time_point next = Clock::now();
    std::string lastFailure;
    while (!stopping && !subscribers.empty()) {
        // Flat out (an interval of 0) the next sample is due at once: no wait to ask the clock for.
        if (next > Clock::now())
            wake.wait_until(lock, next, [&] { return stopping || subscribers.empty(); });
        if (stopping || subscribers.empty())
            break;
        const std::vector<Register> registers = followed();
        const Clock::duration interval = fastest();
        lock.unlock();
        // The port is read outside the lock: a new subscriber's snapshot need not wait for it.
        try {
            const Values values = sample(registers);
            const Clock::time_point now = Clock::now();
            lock.lock();
            deliver(values, now, interval);
            lastFailure.clear();
        } catch (const std::exception& error) {
            // Tried again at the next sample; said once, not once a sample.
            if (error.what() != lastFailure)
                log(std::string("subscribers' sample failed: ") + error.what());
            lastFailure = error.what();
            lock.lock();
        }
        next = std::max(next + interval, Clock::now());
    }
    sampling = false;
}

// A subscriber whose time comes before the loop's next sample is looked at now: one at the
// loop's own interval sees every sample, however the two drift.
void Subscriptions::deliver(Values values, Clock::time_point now, Clock::duration interval)
{
    for (Subscriber& subscriber : subscribers) {
        if (now + interval / 2 >= subscriber.due)
            subscriber.look(values, now);
        else if (!subscriber.queued.empty())
            subscriber.flush();
    }
    subscribers.remove_if([](const Subscriber& subscriber) { return subscriber.gone; });
}

} // namespace port
