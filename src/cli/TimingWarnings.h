#pragma once

#include <optional>
#include <string>

namespace cli {

// A timed result outside what was asked (port/owning/TimingWarnings.h), said on stderr as a
// warning: the result itself still goes to stdout, and the exit status is unchanged.
void warnOfTiming(const std::optional<std::string>& warning);

} // namespace cli
