#include "port/timing/Tolerance.h"

#include "port/timing/RealTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace port {

namespace {

std::string microseconds(double us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", us);
    return text;
}

// Why it strayed, and what to do about it.
std::string cause(bool realTime)
{
    if (realTime)
        return "the machine held it up although it was timed under real time (a long interrupt, a port "
               "that answers slowly)";
    if (realTimeAvailable())
        return "it was timed without real time, by a process that does not take it (a script's own); a port "
               "served by voltarix-port serve, which takes it here, is timed under it";
    const RealTimeAdvice advice = realTimeAdvice();
    return "it was timed without real time on a busy machine (" + advice.why + "): " + advice.fix;
}

} // namespace

bool widthOutOfTolerance(std::chrono::nanoseconds asked, double achievedUs)
{
    const double askedUs = std::chrono::duration<double, std::micro>(asked).count();
    return std::abs(achievedUs - askedUs) > std::max(0.1 * askedUs, 200.0);
}

bool lateOutOfTolerance(double lateUs)
{
    return lateUs > 1000.0;
}

std::string widthWarning(const std::string& what, std::chrono::nanoseconds asked, double achievedUs,
                         bool realTime)
{
    return what + " of " + microseconds(std::chrono::duration<double, std::micro>(asked).count()) +
           " was held " + microseconds(achievedUs) + ", more than 10 % or 200 us off: " + cause(realTime);
}

std::string countWarning(const std::string& what, std::uint64_t outside, std::uint64_t total, double worstUs,
                         bool realTime)
{
    return std::to_string(outside) + " in " + std::to_string(total) + " " + what + " (the worst " +
           microseconds(worstUs) + "): " + cause(realTime);
}

} // namespace port
