#include "port/owning/Subscriptions.h"

#include "port/basics/Error.h"
#include "port/timing/RealTime.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// A lock is handed only to a process of the user this owner runs as.
bool ofThisUser(int fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// The line, and the descriptor with its first byte. True once the descriptor went.
bool sendWithDescriptor(int fd, const std::string& line, int descriptor)
{
    iovec bytes = {const_cast<char*>(line.data()), line.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(part), &descriptor, sizeof descriptor);
    ssize_t n;
    do
        n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    // The rest of the line, should the socket have taken only part: the subscriber reads it
    // as it reads every other.
    for (auto sent = static_cast<std::size_t>(n); sent < line.size();) {
        const ssize_t more = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (more < 0 && errno == EINTR)
            continue;
        if (more <= 0)
            break;
        sent += static_cast<std::size_t>(more);
    }
    return true;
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
    Clock::time_point lastTime; // of the last line: a line never goes back in time
    std::uint64_t seq = 0;      // changes so far, sent or dropped
    std::uint64_t dropped = 0;  // not yet told
    std::string queued;
    bool successor = false;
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

    // A note comes from the turn that made the change, a sample later: lines keep the order
    // they are sent in.
    std::int64_t lineTime(Clock::time_point now)
    {
        lastTime = std::max(lastTime, now);
        return nanoseconds(lastTime);
    }

    void change(Register reg, std::uint8_t value, std::uint8_t changed, Clock::time_point now)
    {
        // The drop notice first, numbered as the last change it stands for.
        tellDropped(now);
        ++seq;
        if (dropped != 0 || !queue(changeLine(seq, lineTime(now), reg, value, changed), now))
            ++dropped;
    }

    void tell(Register reg, std::uint8_t value, Clock::time_point now)
    {
        const auto at = static_cast<std::size_t>(reg);
        if (std::find(registers.begin(), registers.end(), reg) == registers.end() || value == last[at])
            return;
        change(reg, value, static_cast<std::uint8_t>(value ^ last[at]), now);
        last[at] = value;
        flush();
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
            queue(heartbeatLine(seq, lineTime(now)), now);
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
    stop();
}

void Subscriptions::stop()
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
    Sampled sampled = sample(request.registers);
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        latestOf(sampled, request.registers);
        const Values& values = sampled.values;
        Subscriber& subscriber = subscribers.emplace_back();
        subscriber.fd = fd;
        subscriber.registers = request.registers;
        subscriber.interval = request.interval;
        subscriber.heartbeat = request.heartbeat;
        subscriber.successor = request.successor;
        subscriber.last = values;
        subscriber.due = now + subscriber.interval;
        subscriber.queued = std::move(unsent);
        subscriber.lastTime = now;
        std::vector<RegisterValue> snapshot;
        for (Register reg : request.registers)
            snapshot.push_back({reg, values[static_cast<std::size_t>(reg)]});
        subscriber.queue(snapshotLine(nanoseconds(now), snapshot), now);
        refollow();
        subscriber.flush();
        if (!sampling) {
            if (sampler.joinable())
                sampler.join(); // it has left its loop: sampling is false
            sampling = true;
            sigset_t all, previous;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &previous);
            sampler = std::thread([this] {
                becomeOrdinaryThread("voltarix-sample");
                run();
            });
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }
    wake.notify_all();
}

bool Subscriptions::follows(Register reg) const
{
    return (followedMask.load(std::memory_order_relaxed) >> static_cast<unsigned>(reg)) & 1u;
}

// What the sampling loop reads and how often, worked out when the subscribers change rather
// than at each sample: flat out, a sample is a few hundred nanoseconds.
void Subscriptions::refollow()
{
    followedRegisters = followed();
    fastestInterval = fastest();
    ++followChanges;
    unsigned mask = 0;
    for (Register reg : followedRegisters)
        mask |= 1u << static_cast<unsigned>(reg);
    followedMask.store(mask, std::memory_order_relaxed);
}

void Subscriptions::note(Register reg, std::uint8_t value, std::uint64_t turn)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    const auto at = static_cast<std::size_t>(reg);
    if (turn <= latestTurn[at])
        return;
    latestTurn[at] = turn;
    latest[at] = value;
    for (Subscriber& subscriber : subscribers)
        subscriber.tell(reg, value, now);
}

void Subscriptions::latestOf(Sampled& sampled, const std::vector<Register>& registers)
{
    for (Register reg : registers) {
        const auto at = static_cast<std::size_t>(reg);
        if (latestTurn[at] > sampled.turn) {
            sampled.values[at] = latest[at];
        } else {
            latestTurn[at] = sampled.turn;
            latest[at] = sampled.values[at];
        }
    }
}

bool Subscriptions::handOver(int lockFd)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (Subscriber& subscriber : subscribers) {
        if (!subscriber.successor || subscriber.gone)
            continue;
        subscriber.flush();
        if (subscriber.queued.empty() && !subscriber.gone && ofThisUser(subscriber.fd) &&
            sendWithDescriptor(subscriber.fd, handoverLine(), lockFd))
            return true;
    }
    return false;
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
    std::vector<Register> registers;
    Clock::duration interval{};
    std::uint64_t followSeen = followChanges - 1;
    while (!stopping && !subscribers.empty()) {
        // Flat out (an interval of 0) the next sample is due at once: no wait to ask the clock for.
        if (interval.count() != 0 && next > Clock::now())
            wake.wait_until(lock, next, [&] { return stopping || subscribers.empty(); });
        if (stopping || subscribers.empty())
            break;
        if (followSeen != followChanges) {
            followSeen = followChanges;
            registers = followedRegisters;
            interval = fastestInterval;
        }
        lock.unlock();
        // The port is read outside the lock: a new subscriber's snapshot need not wait for it.
        try {
            const Sampled sampled = sampleUntilChange(registers, interval);
            const Clock::time_point now = Clock::now();
            lock.lock();
            deliver(sampled, registers, now, interval);
            lastFailure.clear();
        } catch (const std::exception& error) {
            // Tried again at the next sample; said once, not once a sample.
            if (error.what() != lastFailure)
                log(std::string("subscribers' sample failed: ") + error.what());
            lastFailure = error.what();
            lock.lock();
        }
        if (interval.count() != 0)
            next = std::max(next + interval, Clock::now());
    }
    sampling = false;
}

// Flat out, a sample that changes nothing is not handed to the subscribers on its own: the loop
// samples on, without its lock or the clock, until one changes or a short stretch has passed;
// then the subscribers' heartbeats and the like are looked at. A change told by the owner
// meanwhile (note()) reaches them without this loop.
Subscriptions::Sampled Subscriptions::sampleUntilChange(const std::vector<Register>& registers,
                                                        Clock::duration interval)
{
    constexpr int quietStretch = 256;
    Sampled sampled = sample(registers);
    for (int quiet = 1; interval.count() == 0 && quiet < quietStretch && sampled.values == lastSampled;
         ++quiet)
        sampled = sample(registers);
    lastSampled = sampled.values;
    return sampled;
}

// A subscriber whose time comes before the loop's next sample is looked at now: one at the
// loop's own interval sees every sample, however the two drift.
void Subscriptions::deliver(Sampled sampled, const std::vector<Register>& registers, Clock::time_point now,
                            Clock::duration interval)
{
    latestOf(sampled, registers);
    for (Subscriber& subscriber : subscribers) {
        if (now + interval / 2 >= subscriber.due)
            subscriber.look(sampled.values, now);
        else if (!subscriber.queued.empty())
            subscriber.flush();
    }
    const auto before = subscribers.size();
    subscribers.remove_if([](const Subscriber& subscriber) { return subscriber.gone; });
    if (subscribers.size() != before)
        refollow();
}

} // namespace port
