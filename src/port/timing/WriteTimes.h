#pragma once

#include <algorithm>
#include <chrono>

namespace port {

// How many writes of what a register holds already warm the way to the port before the first
// timed one, and tell how quick a write is: the first ones are several times as slow, more so
// on a loaded machine.
inline constexpr int warmUpWrites = 8;

// The time the write that ends a pulse or a trigger takes. The end is timed on the quickest
// write seen: a width comes out too long by half of what a write takes over that, never short
// (a pulse too short may be missed). A loaded machine only ever slows a write down, so the
// quickest is the one to trust; the quickest of the last few alone, all slowed together,
// let a quicker write end a width short.
class WriteTimes
{
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit WriteTimes(Duration first) : fastest(first) {}
    void add(Duration t) { fastest = std::min(fastest, t); }
    Duration quickest() const { return fastest; }

private:
    Duration fastest;
};

} // namespace port
