#pragma once

#include "port/system/Discovery.h"
#include "port/system/PortChoice.h"
#include "port/system/ProcessFacts.h"
#include "port/system/SystemFiles.h"

#include <string>
#include <string_view>
#include <vector>

namespace port {

// One step on the way to the port. A failing step names the one command that fixes it.
struct Check
{
    std::string check; // a short, stable identifier: scripts match on it
    bool ok;
    std::string detail;
    std::string fix;
};

struct Diagnosis
{
    std::vector<Check> checks; // in the order access depends on them
    bool usable = false;       // the chosen port can be used now
    std::string via;           // then how: "ppdev", "direct" or "sim"
    std::string verdict;       // one line saying so, or why not
};

// Every step to the chosen port, in order. Two ways lead there: the ppdev chain
// (port-present, driver-parport_pc, port-bound, driver-ppdev, device-access, then the note
// lp-driver) and the direct chain (io-range, direct-io-kernel, capability); a chain stops at
// its first failure. The last check, panel, says whether the panel (0x378, direct) works here.
// via: "ppdev" or "direct" to judge only that way; empty for either, ppdev first.
Diagnosis diagnose(const SystemFiles& files, const std::vector<PortInfo>& ports, const PortChoice& choice,
                   const ProcessFacts& facts, std::string_view via = {});

// The first failing check on the way `via` takes ("ppdev", "direct", or empty for either):
// what to tell a user whose access that way failed. nullptr when none fails.
const Check* reasonFor(const Diagnosis& diagnosis, std::string_view via);

} // namespace port
