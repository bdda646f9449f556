#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace port {

// How many writes of what a register holds already warm the way to the port before the first
// timed one, and tell how quick a write is: the first ones are several times as slow, more so
// on a loaded machine.
inline constexpr int warmUpWrites = 8;

// The time the write that ends a pulse or a trigger takes, from the last few writes of the
// edges (starts and ends alike: each comes after the same warming). The end is timed on the
// quickest of them: a width comes out too long by half of what a write takes over that, and
// short only by half of what a write is quicker than all of them (a pulse too short may be
// missed). The last few, not all: when the machine turns slow for a while, every write is,
// and the widths would be long by as much.
class WriteTimes
{
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit WriteTimes(Duration first) { recent.fill(first); }
    void add(Duration t) { recent[next++ % recent.size()] = t; }
    Duration quickest() const { return *std::min_element(recent.begin(), recent.end()); }

private:
    std::array<Duration, 15> recent{};
    std::size_t next = 0;
};

} // namespace port
