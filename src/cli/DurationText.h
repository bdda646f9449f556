#pragma once

#include <chrono>
#include <string>

namespace cli {

// A duration as a person would write it, in the largest unit that keeps it whole:
// "1 ms", "10 us", "2 s", "1500 ns".
std::string durationText(std::chrono::nanoseconds span);

} // namespace cli
