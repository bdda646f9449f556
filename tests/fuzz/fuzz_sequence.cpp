// Files to play: the step format and watch's three logs, as play reads any file it is given.
//
// What must hold: nothing crashes; a text is either refused with a usage error that names its
// line, or read into at most mostSteps steps, in time order, none after the sequence's end and
// none past the longest a sequence may last, writing data or control only; and no text, however
// its repeats nest, takes more memory or time than those bounds allow (the run's -rss_limit_mb
// and -timeout hold it to that). Each text goes through every reader, not only the one its
// beginning picks, and through --repeat and --speed as play applies them.

#include "port/basics/Error.h"
#include "port/sequence/Sequence.h"
#include "port/sequence/StepFile.h"
#include "port/sequence/WatchLogs.h"

#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void check(const port::Sequence& sequence)
{
    require(sequence.steps.size() <= port::mostSteps);
    require(sequence.end >= std::chrono::nanoseconds(0) && sequence.end <= port::longestSequence);
    std::chrono::nanoseconds last{0};
    for (const port::Step& step : sequence.steps) {
        require(step.at >= last && step.at <= sequence.end);
        require(step.reg == port::Register::Data || step.reg == port::Register::Control);
        require(step.mask != 0);
        last = step.at;
    }
}

template <typename Read> void readChecked(Read read)
{
    try {
        check(read());
    } catch (const port::Error& e) {
        require(e.code() == port::ExitCode::Usage);
        require(std::string_view(e.what()).starts_with("line ") ||
                std::string_view(e.what()).starts_with("--"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readChecked([&] { return port::parseStepFile(text); });
    readChecked([&] { return port::parseCsvLog(text); });
    readChecked([&] { return port::parseJsonlLog(text); });
    readChecked([&] { return port::parseVcdLog(text); });
    // As play shapes what it read: the first byte picks a repeat count and a speed.
    const std::uint64_t repeat = size > 0 ? 1 + data[0] % 8 : 1;
    const double speed = size > 0 ? 0.25 * (1 + data[0] / 32) : 1.0;
    readChecked([&] { return port::atSpeed(port::repeated(port::readSequence(text), repeat), speed); });
    return 0;
}
