#pragma once

#include "port/basics/Registers.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace port {

// One write of a sequence: at its time from the start, the bits of mask in the register are
// set to those of bits, the others kept (mask 0xFF: the whole register).
struct Step
{
    Step() = default;
    Step(std::chrono::nanoseconds at, Register reg, std::uint8_t mask, std::uint8_t bits,
         std::optional<std::chrono::nanoseconds> sincePrevious = std::nullopt)
        : at(at), reg(reg), mask(mask), bits(bits), sincePrevious(sincePrevious)
    {
    }

    std::chrono::nanoseconds at{0};
    Register reg = Register::Data;
    std::uint8_t mask = 0xFF;
    std::uint8_t bits = 0;
    // Where set, the step comes this long after the step before it was written, rather than
    // at its own time: a pulse's end, never short however late its start (at stays the time
    // it would have had).
    std::optional<std::chrono::nanoseconds> sincePrevious;
};

// What a file of steps or a watch log becomes: every step in time order, loops laid out.
struct Sequence
{
    std::vector<Step> steps;
    // When it is over: the last step's time, or later where the file says to wait on after it.
    std::chrono::nanoseconds end{0};
};

// Bounds that keep a file of any size from taking the machine: laid out, a sequence has at
// most this many steps, and lasts at most this long.
inline constexpr std::size_t mostSteps = 1'000'000;
inline constexpr std::chrono::nanoseconds longestSequence = std::chrono::hours(24 * 7);

// The text of a file to play: a file of steps (StepFile.h) or a log watch wrote as CSV, JSONL
// or VCD (WatchLogs.h), told apart by how it begins. Throws Error(ExitCode::Usage) naming the
// line that cannot be played; nothing is played then.
Sequence readSequence(std::string_view text);

// Which registers a sequence writes, among data and control (status is never written).
struct RegisterSet
{
    bool data = false;
    bool control = false;
    bool has(Register r) const { return r == Register::Data ? data : r == Register::Control && control; }
};
RegisterSet registersWritten(const Sequence& sequence);
// Only the steps for the registers given; the others are left out.
Sequence keepingOnly(const Sequence& sequence, RegisterSet registers);
// The sequence count times, each pass starting where the one before ends (at its end time).
// Throws Error(ExitCode::Usage) where that would pass the bounds above.
Sequence repeated(const Sequence& sequence, std::uint64_t count);
// Every time divided by speed (2: twice as fast); speed from 0.001 to 1000.
Sequence atSpeed(const Sequence& sequence, double speed);

} // namespace port
