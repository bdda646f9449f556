#include "port/timing/ToldChanges.h"

namespace port {

void ToldChanges::tell(Register reg, std::uint8_t value)
{
    const auto t = Clock::now();
    std::lock_guard lock(mutex);
    if (told.size() < heldAtMost)
        told.push_back({t, reg, value});
}

void ToldChanges::take(std::vector<ToldChange>& into)
{
    into.clear();
    std::lock_guard lock(mutex);
    // Swapped rather than copied: both vectors keep their memory, so a watch allocates nothing
    // once it has seen its busiest stretch.
    told.swap(into);
}

} // namespace port
