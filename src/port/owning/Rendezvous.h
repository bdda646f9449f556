#pragma once

#include "port/access/Port.h"
#include "port/owning/PortLock.h"
#include "port/owning/Protocol.h"
#include "port/system/PortChoice.h"
#include "port/system/SystemFiles.h"

#include <chrono>
#include <memory>
#include <string>

namespace port {

// How a command comes to a port it is about to open: through its owner when one serves it,
// else holding the port's lock, the foreign holder (if any) gone.
struct Arrival
{
    std::unique_ptr<Port> served;   // the owner's port: open nothing
    std::unique_ptr<PortLock> lock; // else, where there is one: keep it while the port is open
};

// How long a command waits for another voltarix process or a foreign holder to let the
// port go. Measured on the monotonic clock, in user space: no signal, no alarm.
inline constexpr std::chrono::seconds portPatience{3};

// way: "ppdev", "direct" or "sim". Direct I/O claims nothing: it is served only by an owner
// that reaches the port through direct I/O itself, and otherwise takes no lock. Throws
// Error(NoAccess) when the port stays held past portPatience. handed: the lock an ending
// owner gave this process, its successor; taken as it is when it is this port's (the port
// was never free meanwhile, so no other command's change went unseen), else let go.
Arrival arriveAt(const SystemFiles& files, const PortChoice& choice, const std::string& way,
                 std::unique_ptr<PortLock> handed = nullptr);

// Who serves the port a -p text names, as its owner said on hello: for doctor.
struct PortOwner
{
    std::string port;   // the port's name
    std::string socket; // empty when no voltarix process serves it
    PortGreeting greeting;
    std::string text; // "PID 4242 (voltarix-port serve)"
};
// Throws Error when the port's owner refuses this process.
PortOwner whoServes(const std::string& portText);

} // namespace port
