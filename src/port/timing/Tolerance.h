#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace port {

// What a timed result may stray from what was asked before the user is told: past it, a
// recorder's event or a device's timing is wrong, not merely jittery.
// A width: off by more than 10 % of it or 200 us, whichever is larger (a 2 ms trigger may be
// 200 us off, a 100 ms one 10 ms), since a quiet machine already strays by tens of microseconds.
bool widthOutOfTolerance(std::chrono::nanoseconds asked, double achievedUs);
// A step of a sequence: more than 1 ms late.
bool lateOutOfTolerance(double lateUs);

// "a trigger of 2000 us was held 6546.8 us", with the likely cause and the cure, for a
// warning: what (a trigger, a pulse) and the widths; realTime: whether it was timed under it.
std::string widthWarning(const std::string& what, std::chrono::nanoseconds asked, double achievedUs,
                         bool realTime);
// "3 in 500 steps were more than 1 ms late (the worst 4210.0 us): ...", what being "steps were
// more than 1 ms late"; likewise for pulses.
std::string countWarning(const std::string& what, std::uint64_t outside, std::uint64_t total, double worstUs,
                         bool realTime);

} // namespace port
