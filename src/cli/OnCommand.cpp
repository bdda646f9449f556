#include "cli/Context.h"
#include "cli/DurationText.h"
#include "cli/LineOutput.h"
#include "cli/Owning.h"
#include "cli/Report.h"
#include "port/basics/Error.h"
#include "port/basics/PinNames.h"
#include "port/basics/Values.h"
#include "port/events/CommandRunner.h"
#include "port/events/EventText.h"
#include "port/events/FollowEvents.h"
#include "port/owning/Owner.h"
#include "port/timing/StopSignals.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>

namespace cli {

namespace {

struct OnRequest
{
    std::vector<std::string> rules; // PIN EDGE, PIN EDGE...
    std::string debounce;
    std::string count;
    std::string idleTimeout;
    bool heartbeat = false;
    std::string interval = "1ms";
    bool queue = false;
    bool skip = false;
    std::string parallel = "1";
    bool interrupt = false;
};

port::Error usage(const std::string& message, const std::string& fix = {})
{
    return port::Error(port::ExitCode::Usage, message, fix);
}

std::vector<port::EdgeRule> edgeRules(const std::vector<std::string>& words)
{
    std::vector<port::EdgeRule> rules;
    for (std::size_t i = 0; i < words.size(); i += 2) {
        const port::Pin& pin = port::pinNamed(words[i]);
        if (pin.direction == port::Direction::Ground)
            throw usage("pin " + std::to_string(pin.number) + " is a ground pin: it has no level to follow",
                        "name a line: nAck, Busy, PaperOut, Select, nError, D0-D7 or a control line");
        if (i + 1 == words.size())
            throw usage(port::quoted(words[i]) + " needs an edge after it: rising, falling or both",
                        "voltarix-port on " + words[i] + " falling -- COMMAND");
        const auto edge = port::edgeNamed(words[i + 1]);
        if (!edge)
            throw usage(port::quoted(words[i + 1]) + " is not an edge: use rising, falling or both");
        rules.push_back({&pin, *edge});
    }
    return rules;
}

port::FollowPlan followPlan(const OnRequest& request)
{
    port::FollowPlan plan;
    plan.events.rules = edgeRules(request.rules);
    if (!request.debounce.empty())
        plan.events.debounce = port::parseDuration(request.debounce);
    if (!request.idleTimeout.empty()) {
        plan.events.idleTimeout = port::parseDuration(request.idleTimeout);
        if (plan.events.idleTimeout->count() == 0)
            throw usage("--idle-timeout 0 would end at once: give a time, 10s, 5min...");
    }
    plan.events.heartbeat = request.heartbeat;
    plan.interval = port::parseDuration(request.interval);
    if (request.interrupt) {
        for (const port::EdgeRule& rule : plan.events.rules)
            if (rule.pin->number != 10)
                throw usage(std::string("--interrupt follows nAck only, not ") + std::string(rule.pin->name) +
                                ": the port's interrupt comes from its acknowledge line",
                            "follow the other pins without --interrupt, in an on of their own");
        if (plan.events.debounce.count() != 0)
            throw usage("--interrupt takes no --debounce: an acknowledge pulse lasts microseconds and "
                        "would never hold",
                        "leave out --debounce, or --interrupt to sample nAck");
    }
    if (!request.count.empty())
        plan.count = port::parseCount(request.count);
    return plan;
}

// What runs: the command after "--", or --json's lines; one of the two.
void checkAction(const Context& context)
{
    if (context.json && !context.afterDashes.empty())
        throw usage("--json prints the events instead of running a command: give one or the other");
    if (!context.json && context.afterDashes.empty())
        throw usage("name the command to run after '--', or give --json to print the events",
                    "voltarix-port on nAck falling -- /usr/local/bin/doorbell");
}

std::string rulesText(const std::vector<port::EdgeRule>& rules)
{
    std::string text;
    for (const port::EdgeRule& rule : rules)
        text += (text.empty() ? "" : ", ") + std::string(rule.pin->name) + " " +
                (rule.edge == port::Edge::Rising    ? "rising"
                 : rule.edge == port::Edge::Falling ? "falling"
                                                    : "both");
    return text;
}

void say(const std::string& message, const std::string& fix)
{
    std::fprintf(stderr, "voltarix-port: %s\n", message.c_str());
    if (!fix.empty())
        std::fprintf(stderr, "  fix: %s\n", fix.c_str());
}

// Where --interrupt is asked: the wait for nAck's pulses on the port's interrupt, which only
// the program that owns the port through ppdev, alone on it, is given.
std::function<port::AckInterrupts::Seen(std::chrono::nanoseconds)> ackWaiter(const port::Owner* owner,
                                                                             const std::string& heading)
{
    if (!owner)
        throw port::Error(port::ExitCode::NoAccess,
                          "--interrupt: " + heading +
                              " is owned by another program, and its interrupt goes there",
                          "leave out --interrupt to follow nAck through that program, or stop it first");
    const port::OpenedPort& opened = owner->port();
    if (!opened.choice.found || !opened.choice.found->irq)
        throw port::Error(port::ExitCode::NoAccess, "--interrupt: " + heading + " has no interrupt line",
                          "leave out --interrupt: nAck is then sampled like every other line");
    const int file = opened.port->ackInterruptFile();
    if (file < 0)
        throw port::Error(
            port::ExitCode::NoAccess,
            "--interrupt: the port's interrupt reaches a program only through ppdev, with the port "
            "claimed for good (another driver shares it, or it is reached " +
                std::string(opened.port->via()) + ")",
            "add --via ppdev, and unload the printer driver (sudo modprobe -r lp); or leave out "
            "--interrupt");
    auto acks = std::make_shared<port::AckInterrupts>(file);
    acks->forget(); // the claim raised one
    return [acks](std::chrono::nanoseconds longest) { return acks->wait(longest); };
}

std::string paceText(const port::FollowPlan& plan, const port::Owner* owner)
{
    if (plan.waitForAcks)
        return "on its interrupt (IRQ " + std::to_string(*owner->port().choice.found->irq) + ")";
    return plan.interval.count() == 0 ? "as fast as the port answers"
                                      : "every " + durationText(plan.interval);
}

// Follows the port until the plan ends; each event to the runner or to standard output.
void follow(const Context& context, port::FollowPlan plan, port::CommandRunner* runner, port::Port& port,
            port::Owner* owner, bool interrupt)
{
    if (interrupt)
        plan.waitForAcks = ackWaiter(owner, portHeading(context, port));
    LineOutput out("");
    plan.event = [&](const port::PinEvent& event) {
        if (runner)
            runner->handle(event);
        else
            out.write(port::eventJson(event) + "\n");
    };
    plan.started = [&] {
        say("on " + rulesText(plan.events.rules) + ": following " + portHeading(context, port) + ", " +
                paceText(plan, owner) + "; Ctrl-C stops",
            "");
    };
    port::FollowEnd end = port::FollowEnd::Stopped;
    try {
        if (!owner || plan.interval.count() != 0 || plan.waitForAcks) {
            plan.betweenSamples = [runner] {
                if (runner)
                    runner->reap();
            };
            end = port::followEvents(port, plan);
        } else {
            // Flat out, it keeps the port and lets the others in between its samples, as watch does.
            plan.betweenSamples = [runner, owner] {
                owner->letOthersIn();
                if (runner)
                    runner->reap();
            };
            // Told of what the others' writes change, inputs too, which it could not sample while
            // they had the port (a printer's Busy while a served strobe is low).
            port::Owner::FollowedChanges followed(*owner);
            plan.told = &followed.changes;
            plan.othersWaiting = &owner->othersWaiting();
            end = owner->withPort([&](port::Port& own) { return port::followEvents(own, plan); });
        }
    } catch (const OutputClosed&) {
        // `on --json ... | head -1`: the reader has what it wanted.
    }
    if (runner)
        runner->finish(end != port::FollowEnd::Stopped);
    if (end == port::FollowEnd::Idle)
        say("no event for " + durationText(*plan.events.idleTimeout) + ": done", "");
}

void runOn(Context& context, const OnRequest& request)
{
    const port::FollowPlan plan = followPlan(request);
    checkAction(context);
    port::RunPolicy policy;
    policy.parallel = port::parseCount(request.parallel);
    policy.skipWhenBusy = request.skip;
    std::optional<port::CommandRunner> runner;
    if (!context.afterDashes.empty())
        runner.emplace(context.afterDashes, policy, say);
    port::StopSignals stopSignals;
    runOwning(context, [&](port::Port& port, port::Owner* owner) {
        follow(context, plan, runner ? &*runner : nullptr, port, owner, request.interrupt);
    });
}

} // namespace

void addOnCommand(CLI::App& app, Context& context)
{
    auto request = std::make_shared<OnRequest>();
    CLI::App* on = app.add_subcommand(
        "on",
        "Run a command each time a pin changes: on PIN EDGE [PIN EDGE...] [options] -- COMMAND [ARGS...]. "
        "The command runs without a shell, the event in its environment (VOLTARIX_SEQ, VOLTARIX_EDGE, "
        "VOLTARIX_PIN, VOLTARIX_NAME, VOLTARIX_LEVEL, VOLTARIX_REGISTER, VOLTARIX_VALUE, VOLTARIX_TIME_NS) "
        "and as one JSON line on its standard input; each run's exit status is said on stderr. With "
        "--json each event is printed as a JSON line instead. Ends after --count events, --idle-timeout, "
        "or Ctrl-C or SIGTERM (each exit 0; running commands are waited for)");
    on->add_option(
          "rules", request->rules,
          "a pin (number or name: nAck, 10, Busy, D3...) and its edge: rising, falling or both, at the "
          "pin's level as 'read --pins' shows it; several pairs may be given")
        ->type_name("PIN EDGE")
        ->required();
    on->add_option(
          "--debounce", request->debounce,
          "a new level counts once it has held this long (20ms, say); the event keeps the edge's time")
        ->type_name("TIME");
    on->add_option("--count", request->count, "end after N events")->type_name("N");
    auto* idle =
        on->add_option("--idle-timeout", request->idleTimeout, "end after this long without an event")
            ->type_name("TIME");
    on->add_flag("--heartbeat", request->heartbeat,
                 "at each --idle-timeout without an event, run the command with an idle event "
                 "(VOLTARIX_EDGE=idle) and go on")
        ->needs(idle);
    on->add_flag(
        "--interrupt", request->interrupt,
        "wait for nAck's acknowledge pulses on the port's interrupt instead of sampling: no "
        "polling, each interrupt one pulse (falling, then rising) at the time it was seen; nAck only, "
        "through ppdev with the port to this command (doctor shows the port's IRQ)");
    on->add_option("--interval", request->interval,
                   "time between samples: 10us, 1ms...; 0 samples as fast as the port answers")
        ->type_name("TIME")
        ->default_str("1ms");
    auto* queue = on->add_flag("--queue", request->queue,
                               "an event that comes while the command runs waits its turn (the default)");
    on->add_flag("--skip", request->skip, "an event that comes while the command runs is skipped, and said")
        ->excludes(queue);
    on->add_option("--parallel", request->parallel, "up to N commands at once")
        ->type_name("N")
        ->default_str("1");
    on->callback([&context, request] { runOn(context, *request); });
}

} // namespace cli
