#include "cli/Context.h"
#include "cli/DurationText.h"
#include "cli/Output.h"
#include "cli/Owning.h"
#include "cli/Report.h"
#include "cli/TimingWarnings.h"
#include "port/access/BorrowedPort.h"
#include "port/access/SharedPort.h"
#include "port/basics/Error.h"
#include "port/basics/Values.h"
#include "port/owning/TimingWarnings.h"
#include "port/timing/StopSignals.h"
#include "port/timing/Trigger.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace cli {

namespace {

struct TriggerRequest
{
    std::string code;
    std::string width = "5ms";
    std::string reset = "0";
    bool fromStdin = false;
};

double rounded(double us)
{
    return std::round(us * 100) / 100; // 10 ns: finer than any clock read around a write
}

std::string signalName(int signal)
{
    return signal == SIGINT    ? "SIGINT"
           : signal == SIGTERM ? "SIGTERM"
           : signal == SIGHUP  ? "SIGHUP"
                               : "a signal";
}

// Each trigger is told of as soon as its reset is written: software on the other end of a
// pipe may be waiting for it, so it goes out at once.
// realTime: whether it was timed under real time (a warning for a width off says why).
void report(const Context& context, const port::Port& port, const port::TriggerResult& result, bool realTime)
{
    const port::TriggerPlan& plan = result.plan;
    if (context.json) {
        nlohmann::ordered_json line = portFields(context, port);
        line["code"] = plan.code;
        line["reset"] = plan.reset;
        line["width_us"] = static_cast<double>(plan.width.count()) / 1e3;
        line["achieved_us"] = rounded(result.widthUs);
        line["delay_us"] = rounded(result.delayUs);
        if (result.stoppedBy)
            line["stopped_by"] = signalName(result.stoppedBy);
        printJson(line);
    } else {
        char measured[96];
        std::snprintf(measured, sizeof measured, ": held %.2f us, %.2f us late", result.widthUs,
                      result.delayUs);
        printLine("trigger " + hexByte(plan.code) + " (" + std::to_string(plan.code) + ") on " +
                  portLabel(context, port) + " for " + durationText(plan.width) + ", then " +
                  hexByte(plan.reset) + measured + (result.stoppedBy ? " (cut short)" : ""));
    }
    std::fflush(stdout);
    warnOfTiming(port::triggerWarning(result, realTime));
}

[[noreturn]] void stopped(int signal, std::uint8_t reset)
{
    throw port::Error(static_cast<port::ExitCode>(128 + signal),
                      "stopped by " + signalName(signal) + "; the data lines are back at " + hexByte(reset));
}

std::string trimmed(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// Standard input, a line at a time, as each line arrives; empty once it ends. A stop request
// ends the wait for the next line too.
class StdinLines
{
public:
    // false at the end of input, or when a stop is asked.
    bool next(std::string& line)
    {
        for (;;) {
            if (const auto end = pending.find('\n'); end != std::string::npos) {
                line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return true;
            }
            if (ended || port::stopSignal() != 0) {
                line = std::move(pending);
                pending.clear();
                return !line.empty() && port::stopSignal() == 0;
            }
            readMore();
        }
    }

private:
    void readMore()
    {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 50) <= 0)
            return; // nothing yet, or a signal: look at the stop request again
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0)
            pending.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            ended = true;
    }

    std::string pending;
    bool ended = false;
};

// A line that is not a code is said on stderr and skipped: an experiment that runs for an
// hour must not stop over one bad line. The exit status says so at the end: 1, since the
// other lines did go out.
void sendLines(port::TriggerSender& sender, port::TriggerPlan plan)
{
    StdinLines lines;
    std::string line;
    std::uint64_t number = 0, refused = 0;
    while (lines.next(line)) {
        ++number;
        const std::string text = trimmed(line);
        if (text.empty())
            continue;
        try {
            plan.code = port::parseByte(text);
        } catch (const port::Error& error) {
            ++refused;
            std::fprintf(stderr, "voltarix-port: line %llu: %s\n", static_cast<unsigned long long>(number),
                         error.what());
            continue;
        }
        sender.start(plan);
    }
    sender.finish();
    if (port::stopSignal() != 0)
        stopped(port::stopSignal(), plan.reset);
    if (refused)
        throw port::Error(port::ExitCode::Failed,
                          std::to_string(refused) + " line(s) held no code and were skipped",
                          "write one code per line: 0 to 255, decimal, 0x or $ hexadecimal, 0b binary");
}

void runTrigger(Context& context, const TriggerRequest& request)
{
    if (request.fromStdin && !request.code.empty())
        throw port::Error(port::ExitCode::Usage,
                          "trigger takes its codes from standard input (--stdin) or one CODE, not both");
    if (!request.fromStdin && request.code.empty())
        throw port::Error(port::ExitCode::Usage,
                          "trigger needs a CODE (0 to 255), or --stdin for one per line");
    port::TriggerPlan plan;
    if (!request.fromStdin)
        plan.code = port::parseByte(request.code);
    plan.width = port::parseDuration(request.width);
    plan.reset = port::parseByte(request.reset);
    port::checkTriggerPlan(plan);

    // Triggers hold the port for a while (an experiment's --stdin for an hour): the command owns
    // it meanwhile and serves it to others.
    runOwning(context, [&](port::Port& owned, port::Owner*) {
        port::SharedPort port(port::borrowPort(owned));
        port::StopSignals stopSignals;
        const bool realTime = port::timedInRealTime(owned, false);
        port::TriggerSender sender(
            port, [&](const port::TriggerResult& result) { report(context, port, result, realTime); });
        if (request.fromStdin)
            return sendLines(sender, plan);
        const port::TriggerResult result = sender.send(plan);
        if (result.stoppedBy)
            stopped(result.stoppedBy, plan.reset);
    });
}

} // namespace

void addTriggerCommand(CLI::App& app, Context& context)
{
    auto request = std::make_shared<TriggerRequest>();
    CLI::App* trigger = app.add_subcommand(
        "trigger", "Send an event code to a recorder (EEG, MEG, eye tracker): CODE on the data lines for "
                   "--width, then --reset. Reports the width achieved and any delay");
    trigger->footer(
        "--stdin: one code per line, each sent as soon as its line arrives, for experiment software\n"
        "in any language that can write to a pipe. A code that comes while the one before is still\n"
        "held waits for its end (its delay says how long): none is cut short or merged. A line that\n"
        "is not a code is named on stderr and skipped (exit status 1 at the end). Ctrl-C or SIGTERM\n"
        "puts the reset value back first (exit 130, 143). --json: one object per trigger.");
    trigger->add_option("code", request->code, "0 to 255: decimal, 0x or $ hexadecimal, 0b binary")
        ->type_name("CODE");
    trigger
        ->add_option("--width", request->width,
                     "how long the code stays on the lines: from 1us (2ms, 5ms...)")
        ->type_name("TIME")
        ->default_str("5ms");
    trigger->add_option("--reset", request->reset, "the value the data lines go back to")
        ->type_name("VALUE")
        ->default_str("0");
    trigger->add_flag("--stdin", request->fromStdin, "read codes from standard input, one per line");
    trigger->callback([&context, request] { runTrigger(context, *request); });
}

} // namespace cli
