/*
 * Settles whether a process arriving at a port talks to the owner already serving it or becomes
 * the owner by taking the port's lock. arriveAt() tries the owner's sockets and the lock in turn
 * until one yields or portPatience runs out, while whoServes() asks the sockets alone and takes no
 * lock. Both build their socket candidates from portIdentity(), so processes meet only if they
 * compute the same identity. An Arrival with neither connection nor lock means that no owner was
 * reached and nothing was locked.
 */
#include "port/owning/Rendezvous.h"

#include "port/basics/Error.h"
#include "port/owning/ForeignHolder.h"
#include "port/owning/ServedPort.h"
#include "port/owning/SocketPaths.h"
#include "port/system/Discovery.h"
#include "port/timing/Wait.h"

#include <thread>

namespace port {

namespace {

struct LockPlace
{
    std::string path;
    bool isLockFile = false; // made by us; else the device node itself
};

// No folder of our own: the port is opened unlocked, as it always was, and only the system's
// owner can be found.
std::optional<std::string> ownFolder()
{
    try {
        return privateRuntimeFolder();
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Empty when there is nothing to lock: ppdev without a device node, or another way without a
// private folder. With folder "/run/x" and identity "p0", the lock file is "/run/x/p0.lock".
std::optional<LockPlace> lockPlace(const SystemFiles& files, const PortChoice& choice, const std::string& way,
                                   const std::optional<std::string>& folder)
{
    if (way == "ppdev") {
        if (!choice.found || choice.found->device.empty())
            return std::nullopt;
        return LockPlace{files.resolve(choice.found->device), false};
    }
    if (!folder)
        return std::nullopt;
    return LockPlace{*folder + "/" + portIdentity(choice) + ".lock", true};
}

// The first path that connects wins, so the order of the candidates is their precedence.
std::unique_ptr<ServedPort> ownerOf(const std::vector<std::string>& sockets)
{
    for (const std::string& path : sockets)
        if (auto served = ServedPort::connect(path))
            return served;
    return nullptr;
}

[[noreturn]] void heldByAnotherOwner(const PortChoice& choice)
{
    throw Error(ExitCode::NoAccess,
                "another voltarix process has held " + choice.name + " for " +
                    std::to_string(portPatience.count()) + " s without serving it to you (another user's?)",
                "fuser -v names it; to share the port among users, run voltarix-port serve as the system "
                "service (see docs/owner.md)");
}

} // namespace

Arrival arriveAt(const SystemFiles& files, const PortChoice& choice, const std::string& way,
                 std::unique_ptr<PortLock> handed)
{
    const auto folder = ownFolder();
    const auto sockets = ownerSocketCandidates(portIdentity(choice), folder);
    if (way == "direct") {
        auto served = ownerOf(sockets);
        // An owner reached by another way does not count: its connection closes on return, and the
        // caller gets an empty Arrival at once.
        if (served && served->via() == "direct")
            return {std::move(served), nullptr};
        return {};
    }
    const auto place = lockPlace(files, choice, way, folder);
    // A handed lock serves only if it is on the path this arrival would lock itself; the sockets
    // are then not asked.
    if (handed && place && handed->isOn(place->path) && handed->tryTake()) {
        if (way == "ppdev")
            waitForForeignHolder(files, choice, Clock::now() + portPatience);
        return {nullptr, std::move(handed)};
    }
    handed.reset();
    // A node we cannot open: opening the port says why, with the fix.
    auto lock = place ? PortLock::open(place->path, place->isLockFile) : nullptr;
    if (!lock)
        return {};
    const auto deadline = Clock::now() + portPatience;
    while (true) {
        // Asked again each round, since a holder of the lock may start serving only after we began
        // waiting.
        if (auto served = ownerOf(sockets))
            return {std::move(served), nullptr};
        if (lock->tryTake()) {
            // Shares the loop's deadline, so time spent waiting for the lock is not granted twice.
            if (way == "ppdev")
                waitForForeignHolder(files, choice, deadline);
            return {nullptr, std::move(lock)};
        }
        // Tested after both attempts, so each is made at least once.
        if (Clock::now() >= deadline)
            heldByAnotherOwner(choice);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

PortOwner whoServes(const std::string& portText)
{
    // The simulated port skips discovery and is chosen from an empty list.
    const PortChoice choice = portText == "sim"
                                  ? choosePort({}, "sim")
                                  : choosePort(discoverPorts(SystemFiles::fromEnvironment()), portText);
    const auto served = ownerOf(ownerSocketCandidates(portIdentity(choice), ownFolder()));
    if (!served)
        return {choice.name, {}, {}, {}};
    return {choice.name, served->path(), served->owner(), served->ownerText()};
}

} // namespace port
