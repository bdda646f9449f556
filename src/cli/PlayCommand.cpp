/*
 * Plays a sequence of timed register writes on the port and reports how late the steps were. The
 * request first becomes a checked, filtered, repeated and scaled sequence; a dry run prints that
 * and ends. Otherwise play() waits for its turn on the port and lets either the serving owner or
 * this process time the steps. The report is printed while the port is still open, and an early
 * end becomes an error only after the port is released.
 */
#include "cli/Context.h"
#include "cli/Output.h"
#include "cli/Owning.h"
#include "cli/Report.h"
#include "cli/TimingWarnings.h"
#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/basics/Values.h"
#include "port/owning/LastingPort.h"
#include "port/owning/SequenceTurn.h"
#include "port/owning/ServedPort.h"
#include "port/owning/TimingWarnings.h"
#include "port/sequence/PlayText.h"
#include "port/sequence/Player.h"
#include "port/sequence/Sequence.h"
#include "port/timing/RealTime.h"
#include "port/timing/StopSignals.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

namespace cli {

namespace {

// Repeat and speed stay text until sequenceOf() parses them, so a bad value gets the message of
// the parser that knows what it should look like.
struct PlayRequest
{
    std::string file;
    std::string repeat = "1";
    std::string speed = "1";
    std::vector<std::string> registers;
    bool dryRun = false;
    bool queue = false;
};

double speedOf(const std::string& text)
{
    double speed = 0;
    // from_chars() stops at the first character it can't use, so the end has to be compared as
    // well: "2x" reads as 2 but is refused. It ignores the locale, so the decimal sign is a point
    // everywhere. The range is not looked at here.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), speed);
    if (error != std::errc() || end != text.data() + text.size())
        throw port::Error(port::ExitCode::Usage,
                          port::quoted(text) + " is not a speed: a number such as 2 (twice as fast) or 0.5");
    return speed;
}

port::RegisterSet registersNamed(const std::vector<std::string>& names)
{
    port::RegisterSet set;
    for (const std::string& name : names) {
        if (name == "status")
            throw port::Error(port::ExitCode::Usage,
                              "--registers: status is input only and is never written");
        const auto reg = port::registerNamed(name);
        if (!reg)
            throw port::Error(port::ExitCode::Usage,
                              "--registers: " + port::quoted(name) + " is not a register: data or control");
        // Or-ed with what is already set, so a repeated name changes nothing and a later name does
        // not clear an earlier one. With no names both stay false, which is why sequenceOf()
        // leaves out the filter in that case.
        set.data = set.data || *reg == port::Register::Data;
        set.control = set.control || *reg == port::Register::Control;
    }
    return set;
}

// The file as it will be played: read, checked whole, registers chosen, repeated, sped up.
port::Sequence sequenceOf(const PlayRequest& request)
{
    // The short arguments are parsed before the file, so a bad count, speed or register name is
    // told without reading standard input first.
    const std::uint64_t repeat = port::parseCount(request.repeat);
    const double speed = speedOf(request.speed);
    const port::RegisterSet chosen = registersNamed(request.registers);
    port::Sequence sequence = port::readSequence(port::readPlayText(request.file));
    if (!request.registers.empty())
        sequence = port::keepingOnly(sequence, chosen);
    // The speed is applied last, over all passes together: a 10 ms sequence played twice at speed
    // 2 ends at 10 ms.
    return port::atSpeed(port::repeated(sequence, repeat), speed);
}

double inMicroseconds(std::chrono::nanoseconds t)
{
    // Dividing by 10 and rounding gives whole tens of nanoseconds, and dividing by 100 makes them
    // microseconds: 1234 ns becomes 123, then 1.23.
    return std::round(static_cast<double>(t.count()) / 10.0) / 100.0; // to 10 ns
}

// For values that are microseconds already, kept to the same two decimals: 3.14159 becomes 3.14.
double rounded(double us)
{
    return std::round(us * 100) / 100;
}

std::string millisecondsText(std::chrono::nanoseconds t)
{
    char text[32];
    // The fixed width lines the times up in a column: 1500000 ns prints as "1.500 ms" with spaces
    // in front.
    std::snprintf(text, sizeof text, "%12.3f ms", static_cast<double>(t.count()) / 1e6);
    return text;
}

// "0x0f", or the pins a partial step sets: "D0=H D1=L".
std::string whatStepSets(const port::Step& step)
{
    // A full mask decides all eight bits, so the byte says everything. With a partial mask the
    // other bits of step.bits are not part of the step, and printing the byte would suggest that
    // they are.
    if (step.mask == 0xFF)
        return hexByte(step.bits);
    std::string pins;
    for (int bit = 0; bit < 8; ++bit) {
        const port::Pin* pin = port::pinAt(step.reg, bit);
        // Pins are listed from bit 0 upwards, and a bit without a pin is passed over. The level
        // comes from pinIsHigh(), not from the raw bit.
        if (pin && ((step.mask >> bit) & 1))
            pins += (pins.empty() ? "" : " ") + std::string(pin->name) + "=" +
                    (port::pinIsHigh(*pin, step.bits) ? "H" : "L");
    }
    return pins;
}

// Works from the sequence alone; the context is asked only for the output format, so no port is
// needed.
void printDryRun(const Context& context, const port::Sequence& sequence)
{
    if (context.json) {
        nlohmann::ordered_json steps = nlohmann::ordered_json::array();
        for (const port::Step& step : sequence.steps)
            steps.push_back({{"t_us", inMicroseconds(step.at)},
                             {"register", std::string(port::registerName(step.reg))},
                             {"mask", step.mask},
                             {"bits", step.bits}});
        printJson({{"dry_run", true}, {"steps", std::move(steps)}, {"end_us", inMicroseconds(sequence.end)}});
        return;
    }
    for (const port::Step& step : sequence.steps) {
        char register_[16];
        // Padded to eight characters so that what each step sets starts in the same column. The
        // temporary string lives until snprintf() has returned.
        std::snprintf(register_, sizeof register_, "%-8s", std::string(port::registerName(step.reg)).c_str());
        printLine(millisecondsText(step.at) + "  " + register_ + whatStepSets(step));
    }
    printLine(millisecondsText(sequence.end) + "  end (" + std::to_string(sequence.steps.size()) +
              " steps; nothing was played)");
}

std::string signalName(int signal)
{
    return signal == SIGINT    ? "SIGINT"
           : signal == SIGTERM ? "SIGTERM"
           : signal == SIGHUP  ? "SIGHUP"
                               : "a signal";
}

// Copied once from the RealTimeScope in play() and carried to the report and the timing warning.
// Changing it has no effect on how the steps are timed.
struct Steadiness
{
    bool realTime = false;
    bool memoryLocked = false;
};

nlohmann::ordered_json latenessSummary(const port::WidthStats& lateness)
{
    return {{"median", rounded(lateness.percentile(0.5))},
            {"p99", rounded(lateness.percentile(0.99))},
            {"max", rounded(lateness.max())}};
}

void printJsonReport(const Context& context, const port::Port& port, const port::Sequence& sequence,
                     const port::PlayReport& report, Steadiness steadiness)
{
    nlohmann::ordered_json result = portFields(context, port);
    result["steps"] = sequence.steps.size();
    result["played"] = report.achieved.size();
    result["lateness_us"] = latenessSummary(report.lateness);
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    // Runs over the achieved steps, which are fewer than the sequence's when playing stopped
    // early. Entry i of achieved and of written belongs to step i of the sequence.
    for (std::size_t i = 0; i < report.achieved.size(); ++i)
        steps.push_back({{"register", std::string(port::registerName(sequence.steps[i].reg))},
                         {"value", report.written[i]},
                         {"asked_us", inMicroseconds(sequence.steps[i].at)},
                         {"achieved_us", inMicroseconds(report.achieved[i])}});
    result["achieved"] = std::move(steps);
    result["served"] = port.served();
    result["late_steps"] = report.lateSteps;
    result["realtime"] = port::timedInRealTime(port, steadiness.realTime);
    result["memory_locked"] = steadiness.memoryLocked;
    if (report.stoppedBy)
        result["stopped_by"] = signalName(report.stoppedBy);
    printJson(result);
}

void printTextReport(const port::Sequence& sequence, const port::PlayReport& report)
{
    char line[200];
    // With no step played there is no lateness to take a median of, so the line gives the counts
    // alone.
    if (report.achieved.empty()) {
        std::snprintf(line, sizeof line, "played 0 of %zu steps", sequence.steps.size());
    } else {
        std::snprintf(line, sizeof line,
                      "played %zu of %zu steps; lateness (us): median %.2f  p99 %.2f  max %.2f",
                      report.achieved.size(), sequence.steps.size(), report.lateness.percentile(0.5),
                      report.lateness.percentile(0.99), report.lateness.max());
    }
    printLine(line);
}

// Another sequence playing on the port is waited for or refused: two never interleave.
port::SequenceWait sequenceWait(bool queue)
{
    port::SequenceWait how;
    how.queue = queue;
    how.queueHint = "wait for it to end, or add --queue to play after it";
    // Told on stderr, so that stdout carries nothing but the report, which matters to a reader of
    // --json.
    how.waiting = [](const std::string& playing) {
        std::fprintf(stderr, "voltarix-port: %s; this one plays after it (Ctrl-C stops)\n", playing.c_str());
    };
    how.stopRequested = [] { return port::stopSignal() != 0; };
    return how;
}

void play(Context& context, const port::Sequence& sequence, bool queue)
{
    // Declared outside the block because the errors at the end need it after the port and the
    // real-time scope are gone.
    port::PlayReport report;
    {
        // Asked for before the port is opened: opening it gives up the privileges that may grant it.
        const port::RealTimeScope realTime;
        const Steadiness steadiness{realTime.scheduling(), realTime.memoryLocked()};
        runOwning(context, [&](port::Port& port, port::Owner* owner) {
            // Comes before the turn: waiting for another sequence asks stopSignal() whether to
            // give up, so the signals have to be caught by then for Ctrl-C to end the wait.
            const port::StopSignals stopSignals;
            const port::SequenceTurn turn(port::SequenceTurn::of(port, owner), sequenceWait(queue));
            if (!owner) {
                // Served by another program: that program plays the steps, on its own clock.
                // Only an owner too old for that leaves them to us, one request per step.
                std::optional<port::PlayReport> atOwner;
                // served() is asked now, not remembered from the opening, because a LastingPort
                // goes on after its owner has ended. The cast gives null for another kind of port.
                // In both cases, and when the owner can't play the sequence, atOwner stays empty
                // and playSequence() sends the steps from here.
                if (auto* lasting = dynamic_cast<port::LastingPort*>(&port); lasting && lasting->served())
                    atOwner = port::playAtOwner(lasting->ownerSocket(), sequence,
                                                [] { return port::stopSignal() != 0; });
                report = atOwner ? std::move(*atOwner) : port::playSequence(port, sequence);
            } else {
                port::PlayOptions options;
                // The pause before a step arrives as a function and is run inside
                // letOthersInWhile(), so other commands use the port while this one has nothing to
                // write. Without it, withPort() would keep them out for the whole sequence.
                options.betweenSteps = [owner](const std::function<bool()>& wait) {
                    return owner->letOthersInWhile(wait);
                };
                report = owner->withPort(
                    [&](port::Port& own) { return port::playSequence(own, sequence, options); });
            }
            if (context.json)
                printJsonReport(context, port, sequence, report, steadiness);
            else
                printTextReport(sequence, report);
            // Comes after the report, so a warning about the timing follows the figures it is
            // about.
            warnOfTiming(port::stepsWarning(report, port::timedInRealTime(port, steadiness.realTime)));
        });
    }
    // Stopped without a signal means that the owner went away in the middle. A stop by signal has
    // its own error below, with another exit code.
    if (report.stopped && !report.stoppedBy)
        throw port::Error(port::ExitCode::Failed,
                          "the program that owned the port ended during the sequence, after " +
                              std::to_string(report.achieved.size()) + " of " +
                              std::to_string(sequence.steps.size()) +
                              " steps; the registers it wrote are back as they were before its first step",
                          "run play again");
    // The exit code follows the shell's convention of 128 plus the signal number: SIGINT is 2 and
    // gives 130, SIGTERM is 15 and gives 143.
    if (report.stoppedBy)
        throw port::Error(static_cast<port::ExitCode>(128 + report.stoppedBy),
                          "stopped by " + signalName(report.stoppedBy) + " after " +
                              std::to_string(report.achieved.size()) + " of " +
                              std::to_string(sequence.steps.size()) +
                              " steps; the registers it wrote are back as they were before its first step");
}

void runPlay(Context& context, const PlayRequest& request)
{
    // Built before the choice between the two, so a dry run meets the same errors in the file and
    // options as a real one.
    const port::Sequence sequence = sequenceOf(request);
    if (request.dryRun)
        printDryRun(context, sequence);
    else
        play(context, sequence, request.queue);
}

} // namespace

void addPlayCommand(CLI::App& app, Context& context)
{
    // The options write into this object and the callback reads it during parsing, after this
    // function has returned. The callback's copy of the pointer keeps it alive until then.
    auto request = std::make_shared<PlayRequest>();
    CLI::App* play = app.add_subcommand(
        "play",
        "Play a file of timed steps, or a log that watch wrote (csv, jsonl, vcd), on the port on time. The "
        "whole file is checked first: a bad line is an error naming it, and nothing is played. Ends with "
        "the steps played and how late they were. Ctrl-C or SIGTERM puts the registers it writes back as "
        "they were before its first step (exit 130, 143)");
    play->add_option("file", request->file, "the file to play; - for the standard input")
        ->type_name("FILE")
        ->required();
    play->add_option("--repeat", request->repeat, "play it N times, each pass where the one before ends")
        ->type_name("N")
        ->default_str("1");
    play->add_option("--speed", request->speed, "2: twice as fast, 0.5: half as fast (0.001 to 1000)")
        ->type_name("X")
        ->default_str("1");
    // The comma splits one argument into several names, so "data,control" arrives as two entries,
    // and registersNamed() checks each.
    play->add_option("--registers", request->registers,
                     "write only these registers: data, control (default: each the file sets; never status)")
        ->type_name("REGISTER")
        ->delimiter(',');
    play->add_flag("--dry-run", request->dryRun,
                   "print the steps and their times; open no port, touch nothing");
    play->add_flag("--queue", request->queue,
                   "when another sequence plays on the port, play after it rather than be refused");
    play->callback([&context, request] { runPlay(context, *request); });
}

} // namespace cli
