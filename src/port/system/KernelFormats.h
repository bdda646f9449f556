#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace port {

// Parsers of the small kernel files that describe parallel ports. They take whatever the
// files hold (outside input) and give nullopt or nothing for what does not fit.

// /proc/sys/dev/parport/parportN/base-addr: decimal "base<TAB>base_hi" ("888\t1912").
struct BaseAddresses
{
    std::uint16_t base;
    std::uint16_t baseHigh; // 0: none
};
std::optional<BaseAddresses> parseBaseAddr(std::string_view text);

// A PCI device's I/O ranges, from its "resource" file: one "start end flags" line per BAR,
// in hexadecimal; a BAR is an I/O range when flags has bit 0x100.
struct IoBar
{
    std::uint16_t start;
    std::uint16_t end;
};
std::vector<IoBar> parsePciIoBars(std::string_view text);

// A hexadecimal number as sysfs writes one ("0x070002", "0x1415"), on the first line.
std::optional<std::uint32_t> parseSysfsHex(std::string_view text);

// A PNP device's I/O ranges, from its "resources" file: "io 0x378-0x37f" lines.
std::vector<IoBar> parsePnpIoRanges(std::string_view text);

} // namespace port
