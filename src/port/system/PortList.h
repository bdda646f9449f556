#pragma once

#include "port/system/Discovery.h"
#include "port/system/Doctor.h"

#include <string>
#include <vector>

namespace port {

// One port found, and whether it can be used now, as doctor would judge it.
struct ListedPort
{
    PortInfo info;
    Diagnosis diagnosis;
};

// Every port of this machine (the kernel's files under $VOLTARIX_ROOT, else /).
std::vector<ListedPort> listPorts();

// The diagnosis of the port a -p text names ("" for the first found, "sim"...), judging only
// the way `via` names ("ppdev", "direct"; "" for either). Throws Error(Usage) for a text
// that names no port.
Diagnosis examinePort(const std::string& portText, const std::string& via);

} // namespace port
