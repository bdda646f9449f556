#pragma once

#include "port/system/Discovery.h"
#include "port/system/SystemFiles.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace port {

// What this process may do, as far as reaching a port depends on it. Tests fill it in;
// gatherProcessFacts() asks the system.
struct ProcessFacts
{
    bool root = false;       // effective uid 0
    bool rawio = false;      // CAP_SYS_RAWIO, effective or permitted
    bool inLpGroup = false;  // this process's groups include lp
    bool listedInLp = false; // the group file lists the user in lp: a new login would have it
    // For each /dev/parportN tried: 0 when it opens for reading and writing, else the errno.
    std::map<std::string, int> deviceErrors;
    // What ioperm on the chosen range gave: 0 granted (and given back at once), else the
    // errno; nothing when it was not tried.
    std::optional<int> iopermError;
    std::string program;        // this program's path, for the setcap fix
    std::string panelProgram;   // the panel's path; empty when not found
    bool panelHasRawio = false; // the panel's file carries cap_sys_rawio+ep
};

// Asks the system. ioperm is tried on base..base+2 and given back at once: nothing is read
// or written. Call it before the program drops its privileges.
ProcessFacts gatherProcessFacts(const SystemFiles& files, const std::vector<PortInfo>& ports,
                                std::uint16_t base);

} // namespace port
