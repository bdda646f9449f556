#include "cli/Holding.h"

#include "cli/Background.h"
#include "cli/DurationText.h"
#include "port/basics/Error.h"
#include "port/basics/Values.h"
#include "port/owning/Holds.h"
#include "port/owning/Owner.h"
#include "port/owning/ServedPort.h"
#include "port/timing/StopSignals.h"
#include "port/timing/Wait.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace cli {

namespace {

void note(const Context& context, const std::string& line)
{
    if (!context.json)
        std::fprintf(stderr, "voltarix-port: %s\n", line.c_str());
}

// The lines are set and reported: whoever reads the output as it comes learns it now.
void inPlace()
{
    std::fflush(stdout);
    backgroundInPlace();
}

void waitForStop()
{
    port::waitForStopSignal();
}

void runOwned(Context& context, const HoldOptions& options, port::OpenedPort opened,
              const std::vector<OutputChange>& changes, const ChangeReport& report)
{
    port::OwnerSettings settings;
    settings.mustServe = false;
    port::Owner owner(std::move(opened), settings);
    if (!owner.notServingBecause().empty())
        std::fprintf(stderr, "voltarix-port: warning: other commands cannot use the port meanwhile: %s\n",
                     owner.notServingBecause().c_str());
    port::Clock::time_point until;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const OutputChange& change = changes[i];
        std::uint8_t value = 0;
        if (options.duration)
            until = port::Clock::time_point(std::chrono::nanoseconds(
                owner.hold(change.reg, change.mask, change.bits, *options.duration, getpid(), &value)
                    .untilNs));
        else
            value = owner.sharingPort().update(change.reg, change.mask, change.bits);
        report(owner.sharingPort(), i, value);
    }
    if (options.duration) {
        note(context, "held for " + durationText(*options.duration) +
                          ", then put back (Ctrl-C: at once); other commands are served meanwhile");
        inPlace();
        if (!port::waitUntil(until))
            note(context, "stopped: put back now"); // by the owner, as it ends
        return;
    }
    note(context, "holding the lines and serving the port until Ctrl-C or SIGTERM, which leave them as set");
    inPlace();
    waitForStop();
}

void runServed(Context& context, const HoldOptions& options, port::ServedPort& served,
               const std::vector<OutputChange>& changes, const ChangeReport& report)
{
    port::Clock::time_point until;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const OutputChange& change = changes[i];
        std::uint8_t value = 0;
        if (options.duration)
            until = port::Clock::time_point(std::chrono::nanoseconds(
                served.hold(change.reg, change.mask, change.bits, *options.duration, &value).untilNs));
        else
            value = served.update(change.reg, change.mask, change.bits);
        report(served, i, value);
    }
    if (options.duration) {
        note(context, "held for " + durationText(*options.duration) + " by " + served.ownerText() +
                          ", which puts it back on time even if this command is killed (Ctrl-C: at once)");
        inPlace();
        if (port::waitUntil(until))
            return;
        note(context, "stopped: put back now");
        for (const OutputChange& change : changes)
            served.release(change.reg, change.mask);
        return;
    }
    note(context,
         "the lines stay as set while " + served.ownerText() + " serves the port; waiting for Ctrl-C");
    inPlace();
    waitForStop();
}

} // namespace

void addHoldOptions(CLI::App& command, HoldOptions& options)
{
    command.add_option("--for", options.forText, "set, hold for this long, then put back what was there")
        ->type_name("DURATION");
    command.add_flag("--hold", options.hold,
                     "stay, own the port and serve it until Ctrl-C or SIGTERM, then leave the lines as set");
    command.add_flag("--background", options.background,
                     "with --for or --hold: go on in the background and print its PID");
}

void checkHoldOptions(HoldOptions& options)
{
    using namespace std::chrono_literals;
    if (!options.forText.empty()) {
        const auto duration = port::parseDuration(options.forText);
        if (duration < 1us || duration > 7 * 24h)
            throw port::Error(port::ExitCode::Usage, "--for " + port::quoted(options.forText) +
                                                         " is out of range: hold a line from 1us to 7 days "
                                                         "(e.g. --for 10min)");
        options.duration = duration;
    }
    if (options.duration && options.hold)
        throw port::Error(
            port::ExitCode::Usage,
            "--for and --hold cannot go together: --for puts the lines back, --hold leaves them");
    if (options.background && !options.holding())
        throw port::Error(port::ExitCode::Usage,
                          "--background goes with --for or --hold: without them the command ends at once");
}

void runHeld(Context& context, const HoldOptions& options, const std::vector<OutputChange>& changes,
             const ChangeReport& report)
{
    if (options.background)
        goToBackground(context.json);
    port::StopSignals stopSignals; // Ctrl-C and SIGTERM end the wait, not the program
    port::OpenedPort opened = context.openWhole();
    if (auto* served = dynamic_cast<port::ServedPort*>(opened.port.get()))
        runServed(context, options, *served, changes, report);
    else
        runOwned(context, options, std::move(opened), changes, report);
}

void warnIfControlLinesReset(const port::Port& port, port::Register reg)
{
    if (!port::controlLinesResetByNextClaim(port, reg))
        return;
    std::fprintf(
        stderr,
        "voltarix-port: note: control lines set through ppdev hold only while a voltarix program owns "
        "the port: the next command's claim resets them\n"
        "  fix: keep them with --hold, or with 'voltarix-port serve' (or its service: systemctl --user "
        "enable --now voltarix-port-serve) running\n");
}

} // namespace cli
