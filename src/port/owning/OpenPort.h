#pragma once

#include "port/access/Port.h"
#include "port/owning/PortLock.h"
#include "port/system/PortChoice.h"

#include <functional>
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

// What the caller of openPort() chooses: a program of our own gives up root's power once the
// port is open; a library in someone else's process keeps its host's privileges as they are,
// and says its warnings its own way (a Python warning) rather than on the host's stderr.
struct OpenOptions
{
    bool dropPrivileges = true;
    // Null: printed on stderr as "voltarix-port: warning: ...".
    std::function<void(const std::string&)> warn;
};

// Opens the port a -p text names ("" for the first found, "sim", "parport1", "0x378"...)
// through the way asked ("", "ppdev" or "direct"; "" picks the way that can work).
// When a voltarix process owns the port, the port comes back served through it (nothing is
// opened here); else the port's lock is taken and a foreign holder waited for, in user space,
// before the port is opened (see Rendezvous.h).
// Throws Error with the exit code to leave with: a refused access carries doctor's why
// and fix. Every privilege is given up once the port is open, unless options say otherwise.
// handed: the port's lock, given by its ending owner to this process (see arriveAt()).
OpenedPort openPort(const std::string& portText, const std::string& via, const OpenOptions& options = {},
                    std::unique_ptr<PortLock> handed = nullptr);

} // namespace port
