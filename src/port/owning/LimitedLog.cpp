#include "port/owning/LimitedLog.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace port {

namespace {

// The line with each run of digits made one '#'.
std::string shapeOf(const std::string& line)
{
    std::string shape;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (!digit)
            shape += line[i];
        else if (i == 0 || !std::isdigit(static_cast<unsigned char>(line[i - 1])))
            shape += '#';
    }
    return shape;
}

std::string secondsText(Clock::duration span)
{
    // Whole seconds, rounded up: "in the last 0 s" would read as nothing.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(span).count();
    return std::to_string(std::max<long long>(seconds, 1)) + " s";
}

} // namespace

LimitedLog::LimitedLog(Sink sink, LogLimits limits, Now now)
    : sink(std::move(sink)), limits(limits), now(std::move(now)), intervalStart(this->now())
{
}

LimitedLog::~LimitedLog()
{
    std::lock_guard lock(mutex);
    try {
        sayWhatWasLeftOut(now());
    } catch (...) {
        // A log line that cannot be written at the end is lost; the owner still ends.
    }
}

void LimitedLog::operator()(const std::string& line)
{
    std::lock_guard lock(mutex);
    const Clock::time_point at = now();
    if (at - intervalStart >= limits.interval) {
        sayWhatWasLeftOut(at);
        intervalStart = at;
        passed = 0;
        kinds.clear();
        othersLeftOut = 0;
    }
    if (passes(line)) {
        ++passed;
        sink(line);
    }
}

bool LimitedLog::passes(const std::string& line)
{
    const std::string shape = shapeOf(line);
    const auto known =
        std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.shape == shape; });
    if (known == kinds.end() && kinds.size() < limits.kinds) {
        kinds.push_back({shape, line, 0});
        return true;
    }
    if (passed < limits.burst)
        return true;
    ++(known != kinds.end() ? known->leftOut : othersLeftOut);
    return false;
}

void LimitedLog::sayWhatWasLeftOut(Clock::time_point at)
{
    const std::string span = secondsText(at - intervalStart);
    for (const Kind& kind : kinds)
        if (kind.leftOut > 0)
            sink(std::to_string(kind.leftOut) + " more line" + (kind.leftOut == 1 ? "" : "s") +
                 " like this one left out in the last " + span + ": " + kind.first);
    if (othersLeftOut > 0)
        sink(std::to_string(othersLeftOut) + " more line" + (othersLeftOut == 1 ? "" : "s") +
             " of other kinds left out in the last " + span);
}

std::function<void(const std::string&)> limitedLog(std::function<void(const std::string&)> sink)
{
    if (!sink)
        return {};
    auto limited = std::make_shared<LimitedLog>(std::move(sink));
    return [limited](const std::string& line) { (*limited)(line); };
}

} // namespace port
