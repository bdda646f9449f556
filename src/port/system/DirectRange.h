#pragma once

#include "port/system/SystemFiles.h"

#include <cstdint>
#include <optional>
#include <string>

namespace port {

// Whether direct I/O may touch base..base+2, judged before any access.
struct DirectRangeVerdict
{
    enum Kind { Parport, Unclaimed, CannotTell, Refused } kind;
    std::string message; // empty for Parport; a warning line, or why it is refused
    std::string fix;     // for Refused
};

DirectRangeVerdict judgeDirectRange(const SystemFiles& files, std::uint16_t base);

// The safety rule the tool applies before any direct access. Throws Error(ExitCode::Usage)
// naming the device when another one holds any of base..base+2: nothing is touched. Returns
// one warning line for stderr when no device claims the range or the kernel hides who does;
// nothing when a parallel port holds it.
std::optional<std::string> checkDirectRange(const SystemFiles& files, std::uint16_t base);

} // namespace port
