#include "port/owning/Owner.h"

#include "port/access/BorrowedPort.h"
#include "port/access/SimPort.h"
#include "port/basics/Error.h"
#include "port/basics/YieldProcessor.h"
#include "port/owning/CommandLines.h"
#include "port/owning/OwnerServer.h"
#include "port/owning/Protocol.h"
#include "port/owning/SocketPaths.h"
#include "port/owning/TimingWarnings.h"
#include "port/timing/RealTime.h"

#include <algorithm>
#include <grp.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port {

namespace {

gid_t portGroup(const OpenedPort& opened)
{
    struct stat node = {};
    if (opened.choice.found && !opened.choice.found->device.empty() &&
        stat(opened.choice.found->device.c_str(), &node) == 0)
        return node.st_gid;
    const group* lp = getgrnam("lp");
    return lp ? lp->gr_gid : 0;
}

} // namespace

// How long a client's request waits for the port's turn before it is refused as busy: longer
// only while the owner writes steps or pulses too close together to let anyone in (see
// PlayOptions::betweenSteps), and well within the client's own patience.
constexpr std::chrono::seconds requestPatience{2};

// How long after the owner's last own access its work counts as still going on.
constexpr Clock::duration ownWorkLasts = std::chrono::milliseconds(20);

// The owner's own access says it comes, so that the subscribers' sampling, which may take
// turn after turn (at an interval of 0), steps aside for it: a watch of the owner's own never
// waits behind a subscriber's.
struct Owner::OwnAccess
{
    explicit OwnAccess(Owner& owner) : owner(owner)
    {
        owner.ownAccesses.fetch_add(1, std::memory_order_acq_rel);
        owner.ownAccessCount.fetch_add(1, std::memory_order_relaxed);
    }
    ~OwnAccess() { owner.ownAccesses.fetch_sub(1, std::memory_order_acq_rel); }
    OwnAccess(const OwnAccess&) = delete;
    OwnAccess& operator=(const OwnAccess&) = delete;
    Owner& owner;
};

class Owner::SharingPort final : public Port
{
public:
    // tells: each write and update is told to the subscribers (a client's, timed here).
    explicit SharingPort(Owner& owner, bool tells = false) : owner(owner), tells(tells) {}
    std::uint8_t read(Register r) override
    {
        owner.giveWay();
        const OwnAccess announced(owner);
        // As a client's request: a watch keeping the port flat out lets it in at its next sample.
        const auto turn = owner.clientTurn(std::nullopt, !tells);
        return owner.opened.port->read(r);
    }
    void write(Register r, std::uint8_t value) override
    {
        owner.giveWay();
        const OwnAccess announced(owner);
        // As a client's request: a watch keeping the port flat out lets it in at its next sample.
        const auto turn = owner.clientTurn(std::nullopt, !tells);
        owner.opened.port->write(r, value);
        owner.tell(*owner.opened.port, r, tells);
    }
    std::uint8_t update(Register r, std::uint8_t mask, std::uint8_t bits) override
    {
        owner.giveWay();
        const OwnAccess announced(owner);
        // As a client's request: a watch keeping the port flat out lets it in at its next sample.
        const auto turn = owner.clientTurn(std::nullopt, !tells);
        const std::uint8_t value = owner.opened.port->update(r, mask, bits);
        owner.tell(*owner.opened.port, r, tells);
        return value;
    }
    bool controlReadsBack() const override { return owner.opened.port->controlReadsBack(); }
    std::string_view via() const override { return owner.opened.port->via(); }

private:
    Owner& owner;
    bool tells;
};

// A client's sequence holds the port through its steps: each write told to the subscribers as
// a client's write is.
class Owner::TellingPort final : public Port
{
public:
    explicit TellingPort(Owner& owner) : owner(owner) {}
    std::uint8_t read(Register r) override { return owner.opened.port->read(r); }
    void write(Register r, std::uint8_t value) override
    {
        owner.opened.port->write(r, value);
        owner.tell(*owner.opened.port, r);
    }
    bool controlReadsBack() const override { return owner.opened.port->controlReadsBack(); }
    std::string_view via() const override { return owner.opened.port->via(); }

private:
    Owner& owner;
};

Owner::Owner(OpenedPort port, OwnerSettings ownerSettings)
    : opened(std::move(port)), settings(std::move(ownerSettings)),
      sharing(std::make_unique<SharingPort>(*this)), telling(std::make_unique<SharingPort>(*this, true)),
      subscriptions(std::make_unique<Subscriptions>(
          [this](const std::vector<Register>& registers) { return sample(registers); }, settings.log)),
      holds(std::make_unique<Holds>(
          [this](const std::function<void(Port&)>& use) {
              inTurn([&](Port& port) {
                  use(port);
                  tell(port, Register::Data);
                  tell(port, Register::Control);
              });
          },
          settings.log)),
      played(std::make_unique<ServedSequences>(
          ServedSequences::Ways{[this](const Sequence& sequence, const std::function<bool()>& stop) {
                                    return playForClient(sequence, stop);
                                },
                                [this](long pid) { return sequences.heldBy(pid); },
                                [this](long pid, std::string* playing) { return takeSequence(pid, playing); },
                                [this](long pid) { sequences.end(pid); }, settings.log}))
{
    greeting = {opened.choice.name,          std::string(opened.port->via()), opened.port->controlReadsBack(),
                static_cast<long>(getpid()), commandLineOf("self"),           {}};
    if (const auto* sim = dynamic_cast<const SimPort*>(opened.port.get()))
        greeting.plug = sim->plugFaults();
    try {
        const std::string folder = settings.system ? systemRuntimeFolder() : privateRuntimeFolder();
        OwnerServer::Settings serverSettings;
        serverSettings.socketPath = folder + "/" + portIdentity(opened.choice);
        if (settings.system)
            serverSettings.group = portGroup(opened);
        serverSettings.answer = [this](const std::vector<std::string>& lines) { return answer(lines); };
        triggerDone = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        serverSettings.answersReady = triggerDone;
        serverSettings.log = settings.log;
        serverSettings.subscribe = [this](int fd, const Request& request, std::string unsent) {
            try {
                subscriptions->adopt(fd, request, std::move(unsent));
            } catch (const Error&) {
                throw;
            } catch (const std::exception& error) {
                throw Error(ExitCode::Failed, error.what());
            }
        };
        serverSettings.sequence = [this](int fd, const Request& request, std::string unsent,
                                         std::string received) {
            played->adopt(fd, request, std::move(unsent), std::move(received));
        };
        server = std::make_unique<OwnerServer>(std::move(serverSettings));
    } catch (const Error& error) {
        if (settings.mustServe)
            throw;
        whyNotServing = error.what();
    }
}

Owner::~Owner()
{
    server.reset(); // no request runs once the port goes
    played.reset(); // each client's sequence stopped, its registers put back
    triggers.reset();
    triggerPort.reset();
    if (triggerDone >= 0)
        ::close(triggerDone);
    subscriptions->stop();
    // A timed output ends with its owner rather than outlive it unwatched: nobody would put
    // it back (a relay left on for good).
    const std::size_t pending = holds->held().size();
    inTurn([this](Port& port) { holds->putBackAll(port); });
    if (pending != 0 && settings.log)
        settings.log("put back " + std::to_string(pending) + " held output" + (pending == 1 ? "" : "s") +
                     " early: the owner is ending");
    holds.reset();
    handOverLock();
    subscriptions.reset();
}

// The port closed first (its claim let go), then its lock given to a subscriber that will own
// the port next: between the two owners the port is never free, so no command can change it
// unseen by a watch that goes on through both.
void Owner::handOverLock()
{
    if (!opened.lock)
        return;
    opened.port.reset();
    subscriptions->handOver(opened.lock->descriptor());
}

HeldOutput Owner::hold(Register reg, std::uint8_t mask, std::uint8_t bits, std::chrono::nanoseconds duration,
                       long pid, std::uint8_t* written)
{
    return inTurn([&](Port& port) { return holds->hold(port, reg, mask, bits, duration, pid, written); });
}

void Owner::release(Register reg, std::uint8_t mask)
{
    inTurn([&](Port& port) { holds->release(port, reg, mask); });
}

std::string Owner::socketPath() const
{
    return server ? server->path() : std::string();
}

// A mutex is not fair: a loop that takes it again at once could keep a request out for good.
// The request says it waits; the loop steps aside until it has taken its turn. A real-time
// thread does not: it writes a timed edge, a few writes at the most, and is due now.
void Owner::giveWay()
{
    while (waiting.load(std::memory_order_acquire) != 0) {
        if (runsRealTime())
            return;
        sched_yield(); // an ordinary thread, as just seen: no need to ask again
    }
}

void Owner::letOthersIn()
{
    if (waiting.load(std::memory_order_relaxed) == 0)
        return;
    portTurn.unlock();
    giveWay();
    // A request takes microseconds: waiting for it awake costs the owner less than a sleep
    // and a wake-up would.
    while (!portTurn.try_lock())
        yieldProcessor();
    ownerReturning.store(false, std::memory_order_release);
}

namespace {

bool looksLikeTrigger(const std::string& line)
{
    return line.find("\"trigger\"") != std::string::npos;
}

bool looksLikeHello(const std::string& line)
{
    return line.find("\"hello\"") != std::string::npos;
}

} // namespace

// All the lines that came in one read, in one turn: a client's burst costs one hand-over. A
// trigger is carried out between turns, each of its writes in a turn of its own, and answered
// once its reset is written: the lines after it wait for that, while other clients are served.
Answered Owner::answer(const std::vector<std::string>& lines)
{
    Answered answered;
    for (std::size_t next = 0; next < lines.size();) {
        if (looksLikeTrigger(lines[next])) {
            auto later = startTrigger(lines[next]);
            if (auto now = later()) {
                answered.replies += *now;
                ++next;
                continue;
            }
            answered.count = next;
            answered.later = std::move(later);
            return answered;
        }
        if (looksLikeHello(lines[next])) {
            answered.replies += carryOut(lines[next++]); // needs no turn: a newcomer is greeted at once
            continue;
        }
        const std::unique_lock<PriorityInheritingMutex> turn = clientTurn(requestPatience);
        for (; next < lines.size() && !looksLikeTrigger(lines[next]); ++next)
            answered.replies +=
                turn.owns_lock() || looksLikeHello(lines[next]) ? carryOut(lines[next]) : busyReply();
    }
    answered.count = lines.size();
    return answered;
}

std::string Owner::busyReply()
{
    const std::string message = opened.choice.name + " is busy: its owner, PID " +
                                std::to_string(greeting.pid) +
                                ", is writing timed steps or pulses too close together to let a request in " +
                                "(under 4 ms apart); this one waited " +
                                std::to_string(requestPatience.count()) + " s and was not carried out";
    if (settings.log)
        settings.log("client request refused: " + message);
    return errorReply(Error(ExitCode::NoAccess, message,
                            "send it again once they end; steps 5 ms apart or more leave room for requests"));
}

// A request that failed: logged, and answered with the error, a Failed one where it is no
// port::Error.
std::string Owner::refusal(const std::exception& error) const
{
    const auto* known = dynamic_cast<const Error*>(&error);
    if (settings.log)
        settings.log(std::string(known ? "client request refused: " : "client request failed: ") +
                     error.what());
    return errorReply(known ? *known : Error(ExitCode::Failed, error.what()));
}

std::function<std::optional<std::string>()> Owner::startTrigger(const std::string& line)
{
    const auto now = [](std::string reply) { return [reply] { return std::optional<std::string>(reply); }; };
    try {
        const Request request = parseRequest(line);
        if (request.op != Request::Op::Trigger)
            return now(inTurn([&](Port&) { return carryOut(line); }));
        if (!triggers) {
            triggerPort = std::make_unique<SharedPort>(borrowPort(*telling));
            const int wake = triggerDone;
            triggers = std::make_unique<TriggerSender>(
                *triggerPort,
                [wake](const TriggerResult&) {
                    const std::uint64_t one = 1;
                    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
                },
                true);
        }
        // The code is written here, at once; its reset by the sender's thread, which runs
        // under real time where the owner may: this thread, which answers everyone, never does.
        const TriggerPlan plan{request.code, request.duration, request.reset};
        std::shared_ptr<PendingTrigger> pending = triggers->start(plan);
        return [this, pending, reset = request.reset]() -> std::optional<std::string> {
            if (!pending->done())
                return std::nullopt;
            try {
                const TriggerResult result = pending->wait();
                if (const auto off = triggerWarning(result, realTimeAvailable()); off && settings.log)
                    settings.log(*off);
                return triggerReply(reset, result.widthUs, result.delayUs);
            } catch (const std::exception& error) {
                return refusal(error);
            }
        };
    } catch (const std::exception& error) {
        return now(refusal(error));
    }
}

// All the registers of a sample in one turn: the subscribers' loop costs the others one
// hand-over a sample.
Subscriptions::Sampled Owner::sample(const std::vector<Register>& registers)
{
    while (ownAccesses.load(std::memory_order_acquire) != 0)
        yieldProcessor();
    // While the owner's own work goes on (a watch of its own), the sampler, which may never
    // sleep (at an interval of 0), lets it have the processor after each sample: woken on the
    // same processor, it would otherwise wait for the sampler's time slice to end, and a watch
    // that late takes two changes in one sample.
    // The clock is read only while there is such work: flat out, a clock read would cost as
    // much as the sample.
    const std::uint64_t ownSoFar = ownAccessCount.load(std::memory_order_relaxed);
    if (ownAccessesSeen.exchange(ownSoFar, std::memory_order_relaxed) != ownSoFar)
        ownWorkUntil.store((Clock::now() + ownWorkLasts).time_since_epoch().count(),
                           std::memory_order_relaxed);
    if (const Clock::rep until = ownWorkUntil.load(std::memory_order_relaxed); until != 0) {
        if (Clock::now().time_since_epoch().count() < until)
            yieldProcessor();
        else
            ownWorkUntil.store(0, std::memory_order_relaxed);
    }
    return inTurn([&](Port& port) {
        Subscriptions::Sampled sampled;
        sampled.turn = ++turns;
        for (Register reg : registers)
            sampled.values[static_cast<std::size_t>(reg)] = port.read(reg);
        return sampled;
    });
}

Owner::FollowedChanges::FollowedChanges(Owner& owner) : owner(owner)
{
    std::lock_guard lock(owner.followersMutex);
    owner.followers.push_back(&changes);
    owner.followed.store(true, std::memory_order_release);
}

Owner::FollowedChanges::~FollowedChanges()
{
    std::lock_guard lock(owner.followersMutex);
    std::erase(owner.followers, &changes);
    owner.followed.store(!owner.followers.empty(), std::memory_order_release);
}

// Read back rather than taken from the request: the port says what the lines became (a
// control register that does not read back, a simulated plug's faults).
void Owner::tell(Port& port, Register reg, bool toSubscribers)
{
    const bool toFollowers = followed.load(std::memory_order_acquire);
    const bool subscribed = toSubscribers && subscriptions && subscriptions->follows(reg);
    // A write may change the inputs at once (a loopback plug, a device that answers): those who
    // follow them hear of it now, rather than at their next sample, which a change as short as
    // two writes apart would slip between. Read once for them all.
    const bool inputsSubscribed = toSubscribers && subscriptions && subscriptions->follows(Register::Status);
    const bool inputsFollowed = reg != Register::Status && (toFollowers || inputsSubscribed);
    if (!subscribed && !toFollowers && !inputsFollowed)
        return;
    const std::uint8_t status = inputsFollowed ? port.read(Register::Status) : 0;
    if (inputsFollowed && inputsSubscribed)
        subscriptions->note(Register::Status, status, ++turns);
    const std::uint8_t value = port.read(reg);
    if (subscribed)
        subscriptions->note(reg, value, ++turns);
    if (toFollowers) {
        std::lock_guard lock(followersMutex);
        for (ToldChanges* changes : followers) {
            changes->tell(reg, value);
            if (inputsFollowed)
                changes->tell(Register::Status, status);
        }
    }
}

std::unique_lock<PriorityInheritingMutex> Owner::clientTurn(std::optional<std::chrono::nanoseconds> patience,
                                                            bool afterOwner)
{
    // The clock only where there is patience to count: each write of a trigger comes here.
    const auto until = patience ? Clock::now() + *patience : Clock::time_point();
    std::unique_lock<PriorityInheritingMutex> turn(portTurn, std::defer_lock);
    while (afterOwner && ownerReturning.load(std::memory_order_acquire)) {
        if (patience && Clock::now() >= until)
            return turn;
        yieldProcessor();
    }
    waiting.fetch_add(1, std::memory_order_acq_rel);
    if (!patience)
        turn.lock();
    else if (!turn.try_lock_until(until)) {
        waiting.fetch_sub(1, std::memory_order_acq_rel);
        return turn;
    }
    if (ownerHolds.load(std::memory_order_acquire))
        ownerReturning.store(true, std::memory_order_release);
    waiting.fetch_sub(1, std::memory_order_acq_rel);
    return turn;
}

PlayReport Owner::playForClient(const Sequence& sequence, const std::function<bool()>& stopRequested)
{
    std::unique_lock<PriorityInheritingMutex> turn = clientTurn();
    PlayOptions options;
    options.stopRequested = stopRequested;
    options.betweenSteps = [this, &turn](const std::function<bool()>& wait) {
        turn.unlock();
        const bool goOn = wait();
        turn = clientTurn();
        return goOn;
    };
    TellingPort telling(*this);
    return playSequence(telling, sequence, options);
}

bool Owner::takeSequence(long pid, std::string* refusal)
{
    std::string playing;
    if (sequences.take(pid, &playing))
        return true;
    if (refusal)
        *refusal = opened.choice.name + " plays another sequence: " + playing;
    return false;
}

std::string Owner::carryOut(const std::string& line)
{
    try {
        const Request request = parseRequest(line);
        Port& port = *opened.port;
        switch (request.op) {
        case Request::Op::Hello:
            greeting.realTime = realTimeAvailable();
            return greetingReply(greeting);
        case Request::Op::Read:
            return valueReply(port.read(request.reg));
        case Request::Op::Write:
            port.write(request.reg, request.value);
            tell(port, request.reg);
            return valueReply(request.value);
        case Request::Op::Update: {
            const std::uint8_t value = port.update(request.reg, request.mask, request.bits);
            tell(port, request.reg);
            return valueReply(value);
        }
        case Request::Op::Hold: {
            std::uint8_t written = 0;
            const HeldOutput held = holds->hold(port, request.reg, request.mask, request.bits,
                                                request.duration, request.pid, &written);
            tell(port, request.reg);
            return holdReply(written, held.untilNs);
        }
        case Request::Op::Release: {
            const std::uint8_t value = holds->release(port, request.reg, request.mask);
            tell(port, request.reg);
            return valueReply(value);
        }
        case Request::Op::Holds:
            return heldReply(holds->held());
        case Request::Op::Play: {
            std::string refused;
            if (!takeSequence(request.pid, &refused))
                throw Error(ExitCode::NoAccess, refused, "wait for it to end, or queue this one behind it");
            return okReply();
        }
        case Request::Op::Played:
            sequences.end(request.pid);
            return okReply();
        case Request::Op::Trigger:
            // Carried out between turns (startTrigger): only a request spelt unusually comes here.
            throw Error(ExitCode::Usage,
                        "a trigger must be asked as {\"op\":\"trigger\",...}, spelt plainly");
        case Request::Op::Sequence:
            throw Error(ExitCode::Failed, "this connection cannot hand in a sequence",
                        "hand it in on a connection of its own");
        case Request::Op::Subscribe:
            // The server hands subscribers over before they come here.
            throw Error(ExitCode::Failed, "this connection cannot subscribe",
                        "subscribe on a connection of its own");
        }
    } catch (const std::exception& error) {
        return refusal(error);
    }
    return errorReply(Error(ExitCode::Failed, "unknown request"));
}

} // namespace port
