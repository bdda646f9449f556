#include "port/owning/Rendezvous.h"

#include "port/basics/Error.h"
#include "port/owning/ForeignHolder.h"
#include "port/owning/ServedPort.h"
#include "port/owning/SocketPaths.h"
#include "port/timing/Wait.h"

#include <thread>

namespace port {

namespace {

struct LockPlace
{
    std::string path;
    bool isLockFile = false; // made by us; else the device node itself
};

std::optional<LockPlace> lockPlace(const SystemFiles& files, const PortChoice& choice, const std::string& way)
{
    if (way == "ppdev") {
        if (!choice.found || choice.found->device.empty())
            return std::nullopt;
        return LockPlace{files.resolve(choice.found->device), false};
    }
    try {
        return LockPlace{privateRuntimeFolder() + "/" + portIdentity(choice) + ".lock", true};
    } catch (const Error&) {
        return std::nullopt; // no folder of our own for it: the port is opened unlocked, as it always was
    }
}

std::unique_ptr<ServedPort> ownerOf(const std::string& identity)
{
    for (const std::string& path : ownerSocketCandidates(identity))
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

Arrival arriveAt(const SystemFiles& files, const PortChoice& choice, const std::string& way)
{
    const std::string identity = portIdentity(choice);
    if (way == "direct") {
        auto served = ownerOf(identity);
        if (served && served->via() == "direct")
            return {std::move(served), nullptr};
        return {};
    }
    const auto place = lockPlace(files, choice, way);
    // A node we cannot open: opening the port says why, with the fix.
    if (!place || !PortLock::canOpen(place->path, place->isLockFile))
        return {};
    const auto deadline = Clock::now() + portPatience;
    while (true) {
        if (auto served = ownerOf(identity))
            return {std::move(served), nullptr};
        if (auto lock = PortLock::tryTake(place->path, place->isLockFile)) {
            if (way == "ppdev")
                waitForForeignHolder(files, choice, deadline);
            return {nullptr, std::move(lock)};
        }
        if (Clock::now() >= deadline)
            heldByAnotherOwner(choice);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace port
