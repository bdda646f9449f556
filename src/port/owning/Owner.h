#pragma once

#include "port/access/Port.h"
#include "port/basics/PriorityInheritingMutex.h"
#include "port/owning/Holds.h"
#include "port/owning/OpenPort.h"
#include "port/owning/OwnerServer.h"
#include "port/owning/Protocol.h"
#include "port/owning/SequenceHolder.h"
#include "port/owning/ServedSequences.h"
#include "port/owning/Subscriptions.h"
#include "port/timing/ToldChanges.h"
#include "port/timing/Trigger.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace port {

struct OwnerSettings
{
    // Serve in the system service's folder, to root and the port's group (the device node's
    // group, else lp); else in this user's own folder, to this user only.
    bool system = false;
    std::function<void(const std::string&)> log; // one line per client error; may be empty
    // False: a socket that cannot be made leaves the port unserved (notServingBecause() says
    // why) rather than throw, for a command whose own work matters more than sharing.
    bool mustServe = true;
};

// The one process that holds a port while others use it too: the port opened here, a turn
// to use it, and a socket through which the others' requests come, each carried out in its
// own turn. Lines stay as whoever set them last: nothing claims the port afresh.
//
// The owner's own work either takes the port for a stretch (withPort(), letting the others in
// at its quiet moments with letOthersIn() or letOthersInWhile()), or goes through
// sharingPort(), each access of which is a turn of its own (a watch: it sleeps between
// samples without keeping anyone out).
class Owner
{
public:
    // Throws Error(Failed) when the socket cannot be made; the port goes with it.
    Owner(OpenedPort opened, OwnerSettings settings = {});
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    // Runs use(Port&) with the port to itself, and returns what it returns.
    template <class Use> decltype(auto) withPort(Use&& use)
    {
        std::lock_guard<PriorityInheritingMutex> turn(portTurn);
        struct Holding
        {
            Owner& owner;
            ~Holding()
            {
                owner.ownerHolds = false;
                owner.ownerReturning = false;
            }
        } holding{*this};
        ownerHolds = true;
        return use(*opened.port);
    }
    // Inside withPort(): lets the requests that wait have their turn, then takes it back.
    // Costs one atomic load when nobody waits.
    void letOthersIn();
    // Inside withPort(): runs wait() (a sleep) with the port free for others, then takes the
    // port back, and returns what wait() returns.
    template <class Wait> decltype(auto) letOthersInWhile(Wait&& wait)
    {
        struct Retake
        {
            Owner& owner;
            ~Retake()
            {
                owner.portTurn.lock();
                owner.ownerReturning = false;
                owner.ownerHolds = true;
            }
        } retake{*this};
        // Away for the whole wait: every request that comes meanwhile goes in.
        ownerHolds = false;
        portTurn.unlock();
        return wait();
    }
    // Outside withPort(): the port, each access in a turn of its own.
    Port& sharingPort() { return *sharing; }
    // Requests waiting for the port's turn: work inside withPort() that can step aside sooner
    // than its next letOthersIn() (a watch flat out, between two samples) looks at it.
    const std::atomic<int>& othersWaiting() const { return waiting; }

    // While it lives, every write made through the owner by anyone but the work that holds the
    // port (clients' requests, triggers, holds and sequences, the owner's own writes through
    // sharingPort()) is told to changes as it is made: a watch of the owner's own logs them
    // all, however short they were held.
    class FollowedChanges
    {
    public:
        explicit FollowedChanges(Owner& owner);
        ~FollowedChanges();
        FollowedChanges(const FollowedChanges&) = delete;
        FollowedChanges& operator=(const FollowedChanges&) = delete;
        ToldChanges changes;

    private:
        Owner& owner;
    };

    const OpenedPort& port() const { return opened; }
    // Empty when not serving.
    std::string socketPath() const;
    const std::string& notServingBecause() const { return whyNotServing; }

    // Sets the bits of mask to bits and puts them back after duration, on the owner's own
    // timer (see Holds); in a turn of its own, outside withPort(). written: the value written.
    HeldOutput hold(Register reg, std::uint8_t mask, std::uint8_t bits, std::chrono::nanoseconds duration,
                    long pid, std::uint8_t* written = nullptr);
    std::vector<HeldOutput> held() const { return holds->held(); }
    // The holds on these bits put back now, in a turn of its own.
    void release(Register reg, std::uint8_t mask);

    // The port's sequence of timed steps, pid's from now on (see SequenceHolder); false, with
    // a sentence naming who plays, while another process's plays. Ended by endSequence().
    bool takeSequence(long pid, std::string* refusal);
    void endSequence(long pid) { sequences.end(pid); }
    // Plays a client's sequence (see ServedSequences), taking the port as a client's request
    // takes it and keeping it but for the waits between steps; each write told to the
    // subscribers. The caller holds the port's turn to play.
    PlayReport playForClient(const Sequence& sequence, const std::function<bool()>& stopRequested);

    // How many clients follow the port through a subscription.
    std::size_t subscriberCount() const { return subscriptions->count(); }

private:
    class SharingPort;
    class TellingPort;
    struct OwnAccess;
    // The port's turn, taken as a client's request takes it (see inTurn()).
    // With patience, the turn not taken once it has passed (the lock returned does not own it).
    // afterOwner false: not kept waiting for the owner's work to have taken the port back since
    // the last request (a trigger's edges, which that work is told of: see FollowedChanges).
    std::unique_lock<PriorityInheritingMutex>
    clientTurn(std::optional<std::chrono::nanoseconds> patience = std::nullopt, bool afterOwner = true);
    // Runs use(Port&) in a turn of its own, as a client's request: a waiting owner's watch
    // lets it in at its next quiet moment.
    template <class Use> decltype(auto) inTurn(Use&& use)
    {
        const std::unique_lock<PriorityInheritingMutex> turn = clientTurn();
        return use(*opened.port);
    }
    Answered answer(const std::vector<std::string>& lines);
    Subscriptions::Sampled sample(const std::vector<Register>& registers);
    // Inside a turn given to an access that wrote reg: what it made of it, told to those who
    // follow the owner's changes and, where subscribers is true, to the subscribers.
    void tell(Port& port, Register reg, bool subscribers = true);
    std::string carryOut(const std::string& line);
    // A client's trigger, outside any turn (its sender takes one for each write): its code
    // written now, its answer once its reset is written (at once where it was refused).
    std::function<std::optional<std::string>()> startTrigger(const std::string& line);
    std::string refusal(const std::exception& error) const;
    std::string busyReply(); // a request the port's turn did not come to in time
    void giveWay();          // waits while a request is about to take its turn
    void handOverLock();

    OpenedPort opened;
    OwnerSettings settings;
    PriorityInheritingMutex portTurn;
    std::atomic<int> waiting{0};
    // While the owner's own work holds the port, each of its quiet moments lets the waiting
    // requests in once: a request that comes later waits for the owner to have taken the
    // port back (a watch has then sampled what the last one changed).
    std::atomic<bool> ownerHolds{false};
    std::atomic<bool> ownerReturning{false};       // set by the server when it had its turn
    std::atomic<int> ownAccesses{0};               // the owner's own, through sharingPort(), coming
    std::atomic<std::uint64_t> ownAccessCount{0};  // and how many there were so far
    std::atomic<std::uint64_t> ownAccessesSeen{0}; // by the subscribers' sampling,
    std::atomic<Clock::rep> ownWorkUntil{0};       // which yields after each sample until then
    std::uint64_t turns = 0;                       // turns that read for the subscribers, counted in the turn
    std::mutex followersMutex;
    std::vector<ToldChanges*> followers; // see FollowedChanges
    std::atomic<bool> followed{false};   // followers is not empty
    std::unique_ptr<Port> sharing;
    std::unique_ptr<Port> telling; // sharing's, each write told to the subscribers: clients' triggers
    std::unique_ptr<Subscriptions> subscriptions; // before the server, which hands them clients
    std::unique_ptr<Holds> holds;                 // before the server, whose clients ask for them
    SequenceHolder sequences;                     // likewise
    std::unique_ptr<ServedSequences> played;      // likewise
    // Clients' triggers, timed here: made at the first one asked (it warms the way to the port
    // and starts a thread). Only the server's thread uses them.
    std::unique_ptr<SharedPort> triggerPort;
    std::unique_ptr<TriggerSender> triggers;
    int triggerDone = -1; // an eventfd: wakes the server to send a trigger's answer
    std::unique_ptr<OwnerServer> server;
    std::string whyNotServing;
    PortGreeting greeting; // what hello answers
};

} // namespace port
