#include "cli/DurationText.h"

namespace cli {

std::string durationText(std::chrono::nanoseconds span)
{
    struct Unit
    {
        long long nanoseconds;
        const char* name;
    };
    constexpr Unit units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "us"}};
    const long long ns = span.count();
    for (const Unit& unit : units)
        if (ns != 0 && ns % unit.nanoseconds == 0)
            return std::to_string(ns / unit.nanoseconds) + " " + unit.name;
    return std::to_string(ns) + " ns";
}

} // namespace cli
