/*
 * Chooses the parser for a text by its first characters, and derives new sequences from a parsed
 * one by register, repetition or speed. The derivations leave their input as it is and return a
 * new sequence, so they can be chained. Repeating and slowing down can lengthen a sequence, so
 * both check the bounds again.
 */
#include "port/sequence/Sequence.h"

#include "port/basics/Error.h"
#include "port/sequence/StepFile.h"
#include "port/sequence/WatchLogs.h"

#include <cmath>
#include <string>

namespace port {

Sequence readSequence(std::string_view text)
{
    // Leading blanks are skipped only to choose the parser; it is handed the whole text, so its
    // line numbers still count from the top.
    const auto first = text.find_first_not_of(" \t\r\n");
    const std::string_view start = first == std::string_view::npos ? std::string_view{} : text.substr(first);
    if (start.starts_with("t_us,"))
        return parseCsvLog(text);
    if (start.starts_with('{'))
        return parseJsonlLog(text);
    if (start.starts_with('$'))
        return parseVcdLog(text);
    return parseStepFile(text);
}

RegisterSet registersWritten(const Sequence& sequence)
{
    RegisterSet set;
    for (const Step& step : sequence.steps) {
        set.data = set.data || step.reg == Register::Data;
        set.control = set.control || step.reg == Register::Control;
    }
    return set;
}

Sequence keepingOnly(const Sequence& sequence, RegisterSet registers)
{
    Sequence kept;
    // The end stays even if the last steps are dropped, so a filtered sequence lasts as long as
    // the full one.
    kept.end = sequence.end;
    for (const Step& step : sequence.steps)
        if (registers.has(step.reg))
            kept.steps.push_back(step);
    return kept;
}

Sequence repeated(const Sequence& sequence, std::uint64_t count)
{
    // Dividing the bound avoids an overflow in size * count: 300,000 steps 4 times is refused
    // because 1,000,000 / 4 is 250,000.
    if (count > 1 && sequence.steps.size() > mostSteps / count)
        throw Error(ExitCode::Usage, "--repeat " + std::to_string(count) + " makes more than " +
                                         std::to_string(mostSteps) + " steps, the most a sequence may have");
    if (count > 1 && sequence.end.count() > 0 && sequence.end > longestSequence / count)
        throw Error(ExitCode::Usage, "--repeat " + std::to_string(count) +
                                         " lasts longer than 7 days, the longest a sequence may last");
    Sequence whole;
    whole.steps.reserve(sequence.steps.size() * count);
    // Without steps the check above puts no limit on count, so the loop is skipped instead of
    // spinning.
    for (std::uint64_t pass = 0; pass < count && !sequence.steps.empty(); ++pass) {
        const auto offset = sequence.end * static_cast<std::int64_t>(pass);
        for (Step step : sequence.steps) {
            step.at += offset;
            whole.steps.push_back(step);
        }
    }
    whole.end = sequence.end * static_cast<std::int64_t>(count);
    return whole;
}

Sequence atSpeed(const Sequence& sequence, double speed)
{
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(speed >= 0.001 && speed <= 1000))
        throw Error(ExitCode::Usage, "--speed is from 0.001 to 1000 (2: twice as fast, 0.5: half as fast)");
    const auto scaled = [speed](std::chrono::nanoseconds t) {
        return std::chrono::nanoseconds(
            static_cast<std::int64_t>(std::llround(static_cast<double>(t.count()) / speed)));
    };
    Sequence faster;
    faster.end = scaled(sequence.end);
    // This can wait until after the scaling: 7 days at speed 0.001 is about 6e17 ns, which still
    // fits in 64 bits.
    if (faster.end > longestSequence)
        throw Error(ExitCode::Usage, "at --speed " + std::to_string(speed) +
                                         " it lasts longer than 7 days, the longest a sequence may last");
    faster.steps = sequence.steps;
    for (Step& step : faster.steps)
        step.at = scaled(step.at);
    return faster;
}

} // namespace port
