#pragma once

#include <cstdint>
#include <vector>

namespace port {

// Achieved pulse widths, summed up in flat memory however long the train: every width up
// to a limit, then a uniform sample of them all (so the median and the 99th percentile
// stay true to the whole train), and the exact extremes and mean.
class WidthStats
{
public:
    static constexpr std::size_t kept = 100'000;

    void add(double widthUs);

    std::uint64_t count() const { return total; }
    // Every width, in order, while count() <= kept.
    const std::vector<double>& widths() const { return sample; }
    double min() const { return lowest; }
    double max() const { return highest; }
    double mean() const { return total ? sum / static_cast<double>(total) : 0.0; }
    // 0 < fraction <= 1: 0.5 is the median. Nearest rank.
    double percentile(double fraction) const;

private:
    std::vector<double> sample;
    std::uint64_t total = 0;
    double sum = 0;
    double lowest = 0;
    double highest = 0;
    std::uint64_t randomState = 0x9E3779B97F4A7C15u;
};

} // namespace port
