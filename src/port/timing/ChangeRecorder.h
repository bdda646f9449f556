#pragma once

#include "port/basics/Registers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace port {

// One register that read differently from the sample before (or the first sample).
struct Change
{
    std::int64_t tUs; // microseconds since the first sample
    Register reg;
    std::uint8_t value;
    std::uint8_t changedMask; // bits that differ from the sample before; 0 for the first
    bool initial;             // the first sample, logged whatever it holds
};

// Where a watch's changes go: a log format, or the live view on a terminal.
class ChangeSink
{
public:
    virtual ~ChangeSink() = default;
    virtual void begin(std::span<const Register> watched) = 0;
    virtual void change(const Change& change) = 0;
    // Called after each sample that changed nothing, so a live view can keep its clock going.
    virtual void quiet(std::int64_t tUs) { (void)tUs; }
    // The watch is over at tUs; stopSignal says why when it was stopped.
    virtual void end(std::int64_t tUs, int stopSignal) = 0;
};

// Compares each sample with the one before and passes on only what changed. It keeps the
// last value of each register and nothing else: memory stays flat however long it runs.
class ChangeRecorder
{
public:
    ChangeRecorder(std::span<const Register> watched, ChangeSink& sink);

    // One reading of every watched register, in the order given; true when anything was
    // logged (always for the first sample).
    bool record(std::int64_t tUs, std::span<const std::uint8_t> values);
    // Whether record() would log anything for these values: cheaper than the clock read a
    // logged change needs, so a watch flat out asks this first.
    bool differs(std::span<const std::uint8_t> values) const;
    // Samples that logged a change, the first one included.
    std::uint64_t changedSamples() const { return changed; }

private:
    std::vector<Register> watched;
    std::array<std::optional<std::uint8_t>, 3> last;
    ChangeSink& sink;
    std::uint64_t changed = 0;
};

} // namespace port
