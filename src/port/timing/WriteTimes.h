#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace port {

// The time a write to the port takes, from the last few: their median, so that one the
// scheduler interrupted neither stretches nor shortens the next pulses or triggers.
class WriteTimes
{
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit WriteTimes(Duration first) { recent.fill(first); }
    void add(Duration t) { recent[next++ % recent.size()] = t; }
    Duration typical() const
    {
        auto sorted = recent;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return sorted[sorted.size() / 2];
    }

private:
    std::array<Duration, 15> recent{};
    std::size_t next = 0;
};

} // namespace port
