/*
 * Drives one pulse or a train of them on a pin and reports the widths measured. The request
 * becomes a checked plan, runOwning() supplies the port, and the train is timed either by the
 * program that serves the port or here, with other commands let in between pulses. One report and
 * one Progress are shared by reference among the callbacks, so both are declared outside them. A
 * stop by signal becomes an error once the report is out and the port is released.
 */
#include "cli/Context.h"
#include "cli/DurationText.h"
#include "cli/Output.h"
#include "cli/Owning.h"
#include "cli/Report.h"
#include "cli/TimingWarnings.h"
#include "port/basics/Error.h"
#include "port/basics/PinNames.h"
#include "port/basics/Values.h"
#include "port/owning/ServedPulses.h"
#include "port/owning/TimingWarnings.h"
#include "port/timing/PulseDriver.h"
#include "port/timing/RealTime.h"
#include "port/timing/StopSignals.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace cli {

namespace {

struct PulseRequest
{
    std::string pin;
    std::string width = "10us";
    std::string count = "1";
    std::string period = "1ms";
};

// Every pulse's width is listed up to this many pulses; past it, the summary alone.
constexpr std::uint64_t listedPulses = 1000;

port::PulsePlan plan(const PulseRequest& request)
{
    // The check comes last because it looks at the plan as a whole. lastsASecond() and
    // playedAtOwner() divide by the period, so they rely on a plan with a zero period being
    // refused before it leaves here.
    port::PulsePlan plan;
    plan.pin = &port::pinNamed(request.pin);
    plan.width = port::parseDuration(request.width);
    plan.count = port::parseCount(request.count);
    plan.period = port::parseDuration(request.period);
    port::checkPulsePlan(plan);
    return plan;
}

double rounded(double us)
{
    return std::round(us * 100) / 100; // 10 ns: finer than any clock read around a write
}

// Not rounded, as it converts the times asked for: 1500 ns is 1.5. Measured widths go through
// rounded() instead.
double inMicroseconds(std::chrono::nanoseconds span)
{
    return static_cast<double>(span.count()) / 1e3;
}

std::string levelName(bool high)
{
    return high ? "H" : "L";
}

std::string signalName(int signal)
{
    return signal == SIGINT    ? "SIGINT"
           : signal == SIGTERM ? "SIGTERM"
           : signal == SIGHUP  ? "SIGHUP"
                               : "a signal";
}

nlohmann::ordered_json summary(const port::WidthStats& widths)
{
    return {{"min", rounded(widths.min())},
            {"median", rounded(widths.percentile(0.5))},
            {"p99", rounded(widths.percentile(0.99))},
            {"max", rounded(widths.max())},
            {"mean", rounded(widths.mean())}};
}

// Whether the train had real-time scheduling and locked memory (see RealTimeScope).
struct Steadiness
{
    bool realTime = false;
    bool memoryLocked = false;
};

void printJsonReport(const Context& context, const port::Port& port, const port::PulsePlan& plan,
                     const port::PulseReport& report, Steadiness steadiness)
{
    nlohmann::ordered_json result = portFields(context, port);
    result["pin"] = plan.pin->name;
    result["pin_number"] = plan.pin->number;
    result["idle"] = levelName(report.idleHigh);
    // The active level is the opposite of the idle one by definition, so a single flag in the
    // report gives both.
    result["active"] = levelName(!report.idleHigh);
    result["asked_us"] = inMicroseconds(plan.width);
    result["count"] = plan.count;
    result["period_us"] = inMicroseconds(plan.period);
    // The pulses completed, which is fewer than count when a signal ended the train early.
    result["done"] = report.widths.count();
    // Decided by the count asked for, not by the pulses done: a train of 5000 stopped after 10
    // lists no widths.
    if (plan.count <= listedPulses) {
        nlohmann::ordered_json widths = nlohmann::ordered_json::array();
        for (double width : report.widths.widths())
            widths.push_back(rounded(width));
        result["achieved_us"] = std::move(widths);
    }
    result["summary_us"] = summary(report.widths);
    result["out_of_tolerance"] = report.outOfTolerance;
    result["realtime"] = port::timedInRealTime(port, steadiness.realTime);
    result["memory_locked"] = steadiness.memoryLocked;
    if (report.stoppedBy)
        result["stopped_by"] = signalName(report.stoppedBy);
    printJson(result);
}

// What the pulse will do, said before it starts: a long train must not leave the terminal blank.
void printHeader(const Context& context, const port::Port& port, const port::PulsePlan& plan, bool idleHigh)
{
    std::string what = std::string(plan.pin->name) + " (pin " + std::to_string(plan.pin->number) + ") idle " +
                       levelName(idleHigh) + ", driven " + levelName(!idleHigh) + " for " +
                       durationText(plan.width);
    if (plan.count > 1)
        what += ", " + std::to_string(plan.count) + " times every " + durationText(plan.period);
    printLine(portHeading(context, port) + ": " + what);
    // stdout to a pipe or file is buffered in blocks, so without the flush the header would show
    // up only together with the result.
    std::fflush(stdout);
}

void printTextResult(const port::PulseReport& report)
{
    const port::WidthStats& widths = report.widths;
    char line[160];
    // A single pulse has one width, so the minimum is that width and the other figures would
    // repeat it. Zero widths happen when a stop comes before the first pulse is complete, and then
    // there is nothing to summarise.
    if (widths.count() == 1)
        std::snprintf(line, sizeof line, "achieved: %.2f us", widths.min());
    else if (widths.count() > 1)
        std::snprintf(line, sizeof line,
                      "achieved over %llu pulses (us): min %.2f  median %.2f  p99 %.2f  max %.2f  mean %.2f",
                      static_cast<unsigned long long>(widths.count()), widths.min(), widths.percentile(0.5),
                      widths.percentile(0.99), widths.max(), widths.mean());
    else
        std::snprintf(line, sizeof line, "no pulse was completed");
    printLine(line);
}

void printReport(const Context& context, const port::Port& port, const port::PulsePlan& plan,
                 const port::PulseReport& report, Steadiness steadiness)
{
    if (context.json)
        printJsonReport(context, port, plan, report, steadiness);
    else
        printTextResult(report);
}

// Counted without multiplying: a count may be as large as the plan allows.
bool lastsASecond(const port::PulsePlan& plan)
{
    // The division rounds down, so the limit is approximate: a 300 ms period gives 3, and three
    // pulses count as a second although they span a little less. At 1 ms it takes 1000 pulses.
    return plan.period >= std::chrono::seconds(1) ||
           plan.count >= static_cast<std::uint64_t>(std::chrono::seconds(1) / plan.period);
}

// "pulse 120 of 1000", rewritten in place on a terminal while a long train runs; a pipe or a
// file gets none of it. Redrawn at most ten times a second, between two pulses.
class Progress
{
public:
    // Whether to draw is settled once. With JSON, a pipe, a single pulse or a short train, show()
    // draws nothing, and erase() then has nothing to clear.
    Progress(const Context& context, const port::PulsePlan& plan)
        : total(plan.count),
          shown(!context.json && ::isatty(STDOUT_FILENO) == 1 && plan.count > 1 && lastsASecond(plan))
    {
    }
    // Also clears the line when an exception leaves runPulse(), so an error message does not land
    // behind a half-finished count.
    ~Progress() { erase(); }
    // A copy would be a second object that believes it drew the line, and would erase it again on
    // its own end.
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void show(std::uint64_t done)
    {
        const auto now = std::chrono::steady_clock::now();
        // The first call and the one for the last pulse skip the 100 ms limit, so a count appears
        // at once and can reach the total. In between, a 1 ms period redraws for about one pulse
        // in a hundred.
        if (!shown || (drawn && now - lastDrawn < std::chrono::milliseconds(100) && done < total))
            return;
        std::printf("\rpulse %llu of %llu", static_cast<unsigned long long>(done),
                    static_cast<unsigned long long>(total));
        std::fflush(stdout);
        drawn = true;
        lastDrawn = now;
    }

    // The result, or a stop's message, takes the line.
    void erase()
    {
        if (!drawn)
            return;
        // Back to the start of the line, then the terminal's sequence for clearing to its end.
        // Resetting drawn lets the destructor call this again after runPulse() already has,
        // without wiping later output.
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        drawn = false;
    }

private:
    std::uint64_t total;
    bool shown;
    bool drawn = false;
    std::chrono::steady_clock::time_point lastDrawn;
};

// Served by another program, that program times the pulses, on its own clock.
std::optional<port::PulseReport> playedAtOwner(port::Port& port, const port::PulsePlan& plan,
                                               Progress& progress)
{
    const auto start = std::chrono::steady_clock::now();
    return port::pulsesAtOwner(port, plan, [&plan, &progress, start] {
        // By the clock: the owner tells of the pulses once they are all done.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Pulse n ends at width + (n - 1) * period. With 10 us and 1 ms, 2.5 ms elapsed gives 2.49
        // / 1 = 2, plus 1: three pulses done. Before the first width has passed, the quotient
        // would round to 0 and show one pulse too early, hence the test. The minimum stops the
        // estimate at the count when the answer is slow to come.
        if (elapsed >= plan.width)
            progress.show(std::min<std::uint64_t>(plan.count, (elapsed - plan.width) / plan.period + 1));
        // The same callback that moves the display carries the stop request, so Ctrl-C is noticed
        // while the other program is still pulsing.
        return port::stopSignal() != 0;
    });
}

void runPulse(Context& context, const PulseRequest& request)
{
    port::PulsePlan pulsePlan = plan(request);
    Progress progress(context, pulsePlan);
    // Set before drive() copies the plan, so the copy used by an owner shows progress as well.
    pulsePlan.afterPulse = [&progress](std::uint64_t done) { progress.show(done); };
    port::PulseReport report;
    const auto drive = [&](port::Port& port, port::Owner* owner) {
        port::StopSignals stopSignals;
        if (!owner) {
            // An empty result means that the owner did not time the train; the pulses are then
            // driven from here, through its port.
            if (auto played = playedAtOwner(port, pulsePlan, progress)) {
                report = *played;
                return;
            }
            report = port::drivePulses(port, pulsePlan);
            return;
        }
        // The pulses have the port to themselves; those it serves come in between.
        port::PulsePlan shared = pulsePlan;
        // Put in a copy because it holds the owner, which is gone once runOwning() returns, while
        // pulsePlan is still read after that.
        shared.betweenPulses = [owner](const std::function<bool()>& wait) {
            return owner->letOthersInWhile(wait);
        };
        report = owner->withPort([&](port::Port& own) { return port::drivePulses(own, shared); });
    };
    {
        // Asked for before the port is opened: opening it gives up the privileges
        // (CAP_SYS_NICE, CAP_IPC_LOCK) that may be what grants it.
        const port::RealTimeScope realTime;
        // Copied for the report and the warning. The scope itself stays alive around runOwning(),
        // so its effect lasts for the whole train.
        const Steadiness steadiness{realTime.scheduling(), realTime.memoryLocked()};
        // A pulse holds the port for a while: it owns it meanwhile, and serves it to others.
        runOwning(context, [&](port::Port& port, port::Owner* owner) {
            // The pin is read before the first pulse, while it still has the level that counts as
            // idle.
            if (!context.json)
                printHeader(context, port, pulsePlan,
                            port::pinIsHigh(*pulsePlan.pin, port.read(pulsePlan.pin->reg)));
            drive(port, owner);
            // The count has to go before the report is printed, or the result would start on the
            // same terminal line.
            progress.erase();
            printReport(context, port, pulsePlan, report, steadiness);
            warnOfTiming(
                port::pulsesWarning(pulsePlan, report, port::timedInRealTime(port, steadiness.realTime)));
        });
    }
    // Thrown outside the block, when the completed pulses have been reported and the port is let
    // go. The code is 128 plus the signal number, so SIGHUP, which is 1, gives 129.
    if (report.stoppedBy)
        throw port::Error(
            static_cast<port::ExitCode>(128 + report.stoppedBy),
            "stopped by " + signalName(report.stoppedBy) + " after " + std::to_string(report.widths.count()) +
                " of " + std::to_string(pulsePlan.count) + " pulses; " + std::string(pulsePlan.pin->name) +
                " is back at its idle level, " + levelName(report.idleHigh));
}

} // namespace

void addPulseCommand(CLI::App& app, Context& context)
{
    // Shared for the same reason as in the other commands: the options fill it and the callback
    // reads it after this function has ended.
    auto request = std::make_shared<PulseRequest>();
    CLI::App* pulse = app.add_subcommand(
        "pulse",
        "Drive an output pin to the level opposite its present one for --width, then back; --count and "
        "--period make a train. Reports the widths achieved, measured around the two writes. "
        "Ctrl-C or SIGTERM puts the pin back first (exit 130, 143)");
    pulse
        ->add_option("pin", request->pin,
                     "pin number (1, pin1) or name (D0-D7, nStrobe, nAutoFd, nInit, nSelectIn)")
        ->type_name("PIN")
        ->required();
    // Taken as text, so the unit reaches parseDuration() in plan() and a bad one is reported from
    // there, before a port is opened.
    pulse->add_option("--width", request->width, "how long the pin stays active: from 1us (10us, 1ms, 2s...)")
        ->type_name("TIME")
        ->default_str("10us");
    pulse->add_option("--count", request->count, "pulses in the train")->type_name("N")->default_str("1");
    pulse->add_option("--period", request->period, "from one pulse's start to the next; longer than --width")
        ->type_name("TIME")
        ->default_str("1ms");
    pulse->callback([&context, request] { runPulse(context, *request); });
}

} // namespace cli
