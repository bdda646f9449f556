#include "port/timing/WidthStats.h"

#include <algorithm>
#include <cmath>

namespace port {

void WidthStats::add(double widthUs)
{
    lowest = total ? std::min(lowest, widthUs) : widthUs;
    highest = total ? std::max(highest, widthUs) : widthUs;
    sum += widthUs;
    ++total;
    if (sample.size() < kept) {
        sample.push_back(widthUs);
        return;
    }
    // Reservoir sampling: the n-th width replaces a kept one with probability kept/n.
    randomState ^= randomState << 13;
    randomState ^= randomState >> 7;
    randomState ^= randomState << 17;
    const std::uint64_t slot = randomState % total;
    if (slot < kept)
        sample[slot] = widthUs;
}

double WidthStats::percentile(double fraction) const
{
    if (sample.empty())
        return 0.0;
    std::vector<double> sorted = sample;
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    const std::size_t index = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    return sorted[index];
}

} // namespace port
