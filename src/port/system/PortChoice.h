#pragma once

#include "port/system/Discovery.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace port {

// The port a -p text names, among the ports found.
struct PortChoice
{
    std::string name;              // as the user knows it: "parport0", "0x378", "sim"
    std::uint16_t base = 0;        // 0: not known (a parport the kernel gave no address)
    std::optional<PortInfo> found; // the port as discovered, when it was
    bool sim = false;
    bool named = false; // the user named it; else the default was taken
};

// The default address when no port is found and none is named: LPT1.
inline constexpr std::uint16_t defaultBase = 0x378;

// text: "" (the first port found, else 0x378), "sim", "parportN" or "/dev/parportN", a PCI
// slot or a base address (0x278, $278, 632). A port named but not found comes back without
// `found`; a text that is neither a name nor an address throws Error(ExitCode::Usage).
PortChoice choosePort(const std::vector<PortInfo>& ports, std::string_view text);

} // namespace port
