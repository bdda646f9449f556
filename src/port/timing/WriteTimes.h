#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace port {

// The time the write that ends a pulse or a trigger takes, from the last few. The end is
// timed on the quickest of them: a width comes out too long by half of what a write takes
// over that, never short (a pulse too short may be missed), and one quick write the
// scheduler left alone counts only until a few more have come.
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
