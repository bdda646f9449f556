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

} // namespace port
