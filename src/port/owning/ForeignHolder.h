#pragma once

#include "port/system/PortChoice.h"
#include "port/system/SystemFiles.h"
#include "port/timing/Wait.h"

namespace port {

// Waits, in user space, until no driver or program holds the port (devices/active reads
// "none"), so that the claim that follows never sleeps in the kernel. At the deadline it
// gives up with Error(NoAccess) naming the holder and how to find it. A port the kernel lists
// no such file for is taken as free.
void waitForForeignHolder(const SystemFiles& files, const PortChoice& choice, Clock::time_point deadline);

// At once, without waiting: Error(NoAccess) when a program that is not ours, or a driver,
// holds the port. What a port's owner that let its claim go checks before claiming again.
void refuseIfHeldByOthers(const SystemFiles& files, const PortChoice& choice);

// Whether the kernel lists a driver or a program registered on the port (an entry under
// devices/ beside "active": lp loaded, another program that has claimed it). The kernel
// lists one such entry per port at most, so "none listed" can still meet a refusal.
bool othersRegisteredOn(const SystemFiles& files, const PortInfo& port);

} // namespace port
