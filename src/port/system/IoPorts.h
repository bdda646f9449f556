#pragma once

#include "port/system/SystemFiles.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace port {

// One line of /proc/ioports: "  0378-037a : parport1", nested by two blanks per level.
struct IoRange
{
    std::uint32_t start;
    std::uint32_t end;
    std::string name;
    int depth; // 0 at the left margin
};

// Every well-formed line, in file order; other lines are skipped.
std::vector<IoRange> parseIoPorts(std::string_view text);

// Who holds an I/O address range, as far as /proc/ioports tells.
enum class Holder {
    Nobody,  // no device claims it (a bus window alone does not count)
    Parport, // a parallel port: parportN, or a parallel port card no driver has bound
    OtherDevice,
    Hidden,     // the kernel showed this reader every range as 0000-0000
    Unreadable, // no /proc/ioports
};

struct RangeHolder
{
    Holder holder;
    std::string name;          // the other device, as /proc/ioports names it
    std::uint16_t address = 0; // the first address of the range it holds
};

// Who holds first..last. Another device anywhere in it wins; then a parallel port. The
// holder of an address is the innermost range around it; parallelCards are PCI slots
// ("0000:03:00.0") of parallel port cards, whose own ranges count as a parallel port's.
RangeHolder holderOf(std::span<const IoRange> ranges, std::uint16_t first, std::uint16_t last,
                     std::span<const std::string> parallelCards);
RangeHolder holderOf(const SystemFiles& files, std::uint16_t first, std::uint16_t last);

// "0x378" and "0x378-0x37a", as every message writes addresses.
std::string hexAddress(std::uint32_t address);
std::string hexRange(std::uint16_t base);

} // namespace port
