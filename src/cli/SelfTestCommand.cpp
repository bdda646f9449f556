/*
 * Tests the port through a loopback plug and reports each wire's result as a table or as JSON.
 * runSelfTest collects the results while a stop-signal guard is in place, prints them, and only
 * then throws if a wire failed, so the full report is out before the error. Pin names come from a
 * lookup by pin number, and the wire pairs in the help text and in the failure hint come from the
 * same list.
 */
#include "cli/Context.h"
#include "cli/Output.h"
#include "cli/Report.h"
#include "port/basics/Error.h"
#include "port/timing/SelfTest.h"
#include "port/timing/StopSignals.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

const port::Pin& pinNumbered(int number)
{
    // Pins count from 1 and the table from 0, so pin 13 is entry 12. This relies on allPins()
    // being in number order without gaps, and the number is not checked: 0 would wrap round to a
    // huge index.
    return port::allPins()[static_cast<std::size_t>(number - 1)];
}

std::string pinText(int number)
{
    return "pin " + std::to_string(number) + " (" + std::string(pinNumbered(number).name) + ")";
}

// What a person checks on the plug for each outcome.
std::string detail(const port::WireResult& r)
{
    const std::string input = pinText(r.wire.inputPin);
    const std::string output = pinText(r.wire.outputPin);
    switch (r.outcome) {
    case port::WireOutcome::Pass:
        return "pass";
    case port::WireOutcome::StuckHigh:
        return "stuck high: " + input + " stays high whatever " + output + " does (a broken wire or joint?)";
    case port::WireOutcome::StuckLow:
        return "stuck low: " + input + " stays low whatever " + output + " does (touching ground?)";
    // otherPin is read only for this outcome, here and in the JSON.
    case port::WireOutcome::Shorted:
        return "shorted with pin " + std::to_string(r.otherPin) + ": this wire and the one from " +
               pinText(r.otherPin) + " move together";
    case port::WireOutcome::Erratic:
        return "erratic: " + input + " neither follows " + output + " nor stays put";
    }
    // With no default in the switch, a compiler can warn when a new outcome is added without a
    // text; until then it would give an empty one.
    return {};
}

void printTable(const Context& context, const port::Port& port, const std::vector<port::WireResult>& results)
{
    printLine("self-test of " + portHeading(context, port) + ", loopback plug wires:");
    printLine("output           input             result");
    for (const port::WireResult& r : results) {
        char wire[64];
        std::snprintf(wire, sizeof wire, "%2d %-9s  ->  %2d %-9s    ", r.wire.outputPin,
                      std::string(pinNumbered(r.wire.outputPin).name).c_str(), r.wire.inputPin,
                      std::string(pinNumbered(r.wire.inputPin).name).c_str());
        const bool pass = r.outcome == port::WireOutcome::Pass;
        // The mark goes by the outcome alone, and detail then adds the reason in words.
        printLine(wire + std::string(pass ? passMark() : failMark()) + " " + detail(r));
    }
}

void printJsonResults(const Context& context, const port::Port& port,
                      const std::vector<port::WireResult>& results, bool passed)
{
    nlohmann::ordered_json result = portFields(context, port);
    nlohmann::ordered_json wires = nlohmann::ordered_json::array();
    for (const port::WireResult& r : results) {
        nlohmann::ordered_json wire = {{"output_pin", r.wire.outputPin},
                                       {"output", pinNumbered(r.wire.outputPin).name},
                                       {"input_pin", r.wire.inputPin},
                                       {"input", pinNumbered(r.wire.inputPin).name},
                                       {"result", port::outcomeName(r.outcome)}};
        // with_pin is present only for a short, so a reader of the JSON must not expect it on
        // other wires.
        if (r.outcome == port::WireOutcome::Shorted)
            wire["with_pin"] = r.otherPin;
        wires.push_back(std::move(wire));
    }
    result["wires"] = std::move(wires);
    result["passed"] = passed;
    printJson(result);
}

std::string wireList()
{
    std::string list;
    // The separator goes in front of every pair but the first, so no comma is left at the end.
    for (const port::Wire& wire : port::loopbackWires())
        list +=
            (list.empty() ? "" : ", ") + std::to_string(wire.outputPin) + "-" + std::to_string(wire.inputPin);
    return list;
}

void runSelfTest(Context& context)
{
    const auto port = context.openPort();
    // Declared outside the block so that the results outlive the signal guard, which ends before
    // anything is printed.
    std::vector<port::WireResult> results;
    {
        // Ctrl-C waits the few milliseconds it takes, so that the registers are put back.
        port::StopSignals stopSignals;
        results = port::runSelfTest(*port);
    }
    const auto failed = std::count_if(results.begin(), results.end(), [](const port::WireResult& r) {
        return r.outcome != port::WireOutcome::Pass;
    });
    // Printed for a pass and a failure alike, so with JSON the object is complete even when the
    // command goes on to throw.
    if (context.json)
        printJsonResults(context, *port, results, failed == 0);
    else
        printTable(context, *port, results);
    if (failed == 0)
        return;
    // Reached only with at least one failure, so the list is not empty and all_of cannot be true
    // for want of wires. If every input is stuck, a missing plug is the likelier cause than many
    // bad joints; a single wire that passes, is shorted or is erratic leads to the general hint
    // instead.
    const bool allStuck = std::all_of(results.begin(), results.end(), [](const port::WireResult& r) {
        return r.outcome == port::WireOutcome::StuckHigh || r.outcome == port::WireOutcome::StuckLow;
    });
    const std::string what =
        "self-test failed: " + std::to_string(failed) + " of " + std::to_string(results.size()) + " wires";
    if (allStuck)
        throw port::Error(port::ExitCode::Failed, what + "; no input follows its output",
                          "put the loopback plug in (pins soldered in pairs: " + wireList() + ")");
    throw port::Error(port::ExitCode::Failed, what, "check the plug's wires and joints named above");
}

} // namespace

void addSelfTestCommand(CLI::App& app, Context& context)
{
    CLI::App* selftest = app.add_subcommand(
        "selftest", "Check the port and a loopback plug (pins soldered in pairs: " + wireList() +
                        "): each output driven high and low, its input must follow and no other; "
                        "exit 1 on any failure");
    selftest->callback([&context] { runSelfTest(context); });
}

} // namespace cli
