#pragma once

#include "port/access/Port.h"
#include "port/owning/PortLock.h"
#include "port/system/PortChoice.h"

#include <memory>
#include <string>

namespace port {

// A port opened for use, and which port it is.
struct OpenedPort
{
    // voltarix's lock on the port, where it has one; it outlives the port's claim.
    std::unique_ptr<PortLock> lock;
    std::unique_ptr<Port> port;
    PortChoice choice;

    bool served() const { return port && port->served(); }
};

// Opens the port a -p text names ("" for the first found, "sim", "parport1", "0x378"...)
// through the way asked ("", "ppdev" or "direct"; "" picks the way that can work).
// When a voltarix process owns the port, the port comes back served through it (nothing is
// opened here); else the port's lock is taken and a foreign holder waited for, in user space,
// before the port is opened (see Rendezvous.h).
// Throws Error with the exit code to leave with: a refused access carries doctor's why
// and fix. Every privilege is given up once the port is open.
OpenedPort openPort(const std::string& portText, const std::string& via);
// The same, every privilege kept: for the system's owner, which makes its folder and socket
// (group lp) with them, and then gives them up itself.
OpenedPort openPortKeepingPrivileges(const std::string& portText, const std::string& via);

} // namespace port
