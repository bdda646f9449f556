/*
 * Turns successive register samples into change events for a sink, comparing each value with the
 * one stored in last; differs() only looks, while record() reports and updates.
 */
#include "port/timing/ChangeRecorder.h"

namespace port {

ChangeRecorder::ChangeRecorder(std::span<const Register> watched, ChangeSink& sink)
    : watched(watched.begin(), watched.end()), sink(sink)
{
}

bool ChangeRecorder::differs(std::span<const std::uint8_t> values) const
{
    for (std::size_t i = 0; i < watched.size() && i < values.size(); ++i) {
        // Values pair with watched by position, but last is indexed by register offset, which must
        // be below 3.
        const std::optional<std::uint8_t>& before = last[offsetOf(watched[i])];
        if (!before || *before != values[i])
            return true;
    }
    return false;
}

bool ChangeRecorder::record(std::int64_t tUs, std::span<const std::uint8_t> values)
{
    bool any = false;
    for (std::size_t i = 0; i < watched.size() && i < values.size(); ++i) {
        const Register reg = watched[i];
        std::optional<std::uint8_t>& before = last[offsetOf(reg)];
        if (before && *before == values[i])
            continue;
        // From 0x78 to 0x7A the mask is 0x02.
        const auto mask = static_cast<std::uint8_t>(before ? (*before ^ values[i]) : 0);
        sink.change({tUs, reg, values[i], mask, !before});
        before = values[i];
        any = true;
    }
    if (any)
        ++changed;
    else
        sink.quiet(tUs);
    return any;
}

} // namespace port
