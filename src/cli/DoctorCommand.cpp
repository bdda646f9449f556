#include "cli/Context.h"
#include "cli/Output.h"
#include "port/system/PortList.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace cli {

namespace {

nlohmann::ordered_json textOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

void printJsonDiagnosis(const port::Diagnosis& diagnosis)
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
void printTextDiagnosis(const port::Diagnosis& diagnosis)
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
    printLine(diagnosis.verdict);
}

void runDoctor(Context& context)
{
    const port::Diagnosis diagnosis = port::examinePort(context.portText, context.via);
    if (context.json)
        printJsonDiagnosis(diagnosis);
    else
        printTextDiagnosis(diagnosis);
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
