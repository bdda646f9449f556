#include "cli/Context.h"
#include "cli/Output.h"
#include "port/owning/Rendezvous.h"
#include "port/system/PortList.h"
#include "port/timing/RealTime.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

namespace cli {

namespace {

nlohmann::ordered_json textOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// Who serves the port, apart from the checks: a port served is no fault, and no step to it.
struct OwnerWord
{
    port::PortOwner owner;
    std::optional<port::Error> refusal; // an owner listens, but not to us
};

OwnerWord askWhoServes(const Context& context)
{
    try {
        return {port::whoServes(context.portText), std::nullopt};
    } catch (const port::Error& error) {
        return {{}, error};
    }
}

nlohmann::ordered_json ownerJson(const OwnerWord& word)
{
    if (word.refusal)
        return {{"error", word.refusal->what()}, {"fix", textOrNull(word.refusal->fix())}};
    if (word.owner.socket.empty())
        return nullptr;
    return {{"pid", word.owner.greeting.pid},
            {"command", word.owner.greeting.command},
            {"socket", word.owner.socket},
            {"realtime", word.owner.greeting.realTime}};
}

// Whether a program started here now (serve, pulse, play, a script) times under real time.
nlohmann::ordered_json realTimeJson()
{
    if (port::realTimeAvailable())
        return {{"available", true}, {"why", nullptr}, {"fix", nullptr}};
    const port::RealTimeAdvice advice = port::realTimeAdvice();
    return {{"available", false}, {"why", advice.why}, {"fix", advice.fix}};
}

void printRealTime(const OwnerWord& word)
{
    const std::string owner = word.owner.socket.empty() || word.refusal ? ""
                              : word.owner.greeting.realTime            ? "; its owner times under it"
                                                                        : "; its owner times without it";
    if (port::realTimeAvailable()) {
        printLine("timing: real time (SCHED_FIFO) is granted to this user's programs" + owner);
        return;
    }
    const port::RealTimeAdvice advice = port::realTimeAdvice();
    printLine("timing: without real time: " + advice.why + owner);
    printLine("fix: " + advice.fix);
}

void printOwner(const OwnerWord& word)
{
    if (word.refusal) {
        printLine(std::string("its owner refuses this process: ") + word.refusal->what());
        if (!word.refusal->fix().empty())
            printLine("fix: " + word.refusal->fix());
    } else if (!word.owner.socket.empty()) {
        printLine("served by " + word.owner.text + " on " + word.owner.socket +
                  ": every command reaches the port through it");
    } else {
        printLine("no voltarix process serves " + word.owner.port + ": each command claims it in turn");
    }
}

void printJsonDiagnosis(const port::Diagnosis& diagnosis, const OwnerWord& owner)
{
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const port::Check& check : diagnosis.checks)
        checks.push_back({{"check", check.check},
                          {"ok", check.ok},
                          {"detail", check.detail},
                          {"fix", textOrNull(check.fix)}});
    nlohmann::ordered_json result;
    result["checks"] = std::move(checks);
    result["usable"] = diagnosis.usable;
    result["via"] = textOrNull(diagnosis.via);
    result["verdict"] = diagnosis.verdict;
    result["owner"] = ownerJson(owner);
    result["realtime"] = realTimeJson();
    printJson(result);
}

// ✓ and ✗ take one column; "ok" and "FAIL" are padded to the same four.
std::string markOf(bool ok)
{
    std::string mark(ok ? passMark() : failMark());
    return mark == "ok" ? "ok  " : mark;
}

std::size_t markColumns()
{
    return failMark() == "FAIL" ? 4 : 1;
}

// A failed step's fix is what to do; a passed step may still carry advice (lp registered).
// The verdict comes last, after who serves the port.
void printTextChecks(const port::Diagnosis& diagnosis)
{
    std::size_t width = 0;
    for (const port::Check& check : diagnosis.checks)
        width = std::max(width, check.check.size());
    const std::string indent(markColumns() + 1 + width + 2, ' ');
    for (const port::Check& check : diagnosis.checks) {
        printLine(markOf(check.ok) + " " + check.check + std::string(width - check.check.size() + 2, ' ') +
                  check.detail);
        if (!check.fix.empty())
            printLine(indent + (check.ok ? "if needed: " : "fix: ") + check.fix);
    }
}

void runDoctor(Context& context)
{
    const port::Diagnosis diagnosis = port::examinePort(context.portText, context.via);
    const OwnerWord owner = askWhoServes(context);
    if (context.json) {
        printJsonDiagnosis(diagnosis, owner);
    } else {
        printTextChecks(diagnosis);
        printOwner(owner);
        printRealTime(owner);
        printLine(diagnosis.verdict);
    }
    context.exitStatus = diagnosis.usable ? 0 : 1;
}

} // namespace

void addDoctorCommand(CLI::App& app, Context& context)
{
    CLI::App* doctor =
        app.add_subcommand("doctor", "Check every step on the way to the port; each failure names its fix");
    doctor->footer(
        "The steps, in order: the port, its drivers, the device file and its group (ppdev); the\n"
        "address range, the kernel and the capability (direct I/O); last, whether the panel works.\n"
        "Exit status 0 when the port can be used, 1 when not.");
    doctor->callback([&context] { runDoctor(context); });
}

} // namespace cli
