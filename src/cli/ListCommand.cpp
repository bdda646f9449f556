#include "cli/Context.h"
#include "cli/Output.h"
#include "port/system/PortList.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace cli {

namespace {

using Listed = port::ListedPort;

std::string joined(const std::vector<std::string>& words, const std::string& separator)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : separator) + word;
    return text;
}

nlohmann::ordered_json orNull(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json portJson(const Listed& port)
{
    nlohmann::ordered_json entry;
    entry["name"] = port.info.name;
    entry["base"] = port.info.base ? nlohmann::ordered_json(port.info.base) : nlohmann::ordered_json(nullptr);
    entry["found_in"] = port.info.foundIn;
    entry["device"] = orNull(port.info.device);
    entry["modes"] = port.info.modes;
    entry["irq"] = port.info.irq ? nlohmann::ordered_json(*port.info.irq) : nlohmann::ordered_json(nullptr);
    entry["usable"] = port.diagnosis.usable;
    entry["via"] = orNull(port.diagnosis.via);
    if (const port::Check* reason = port::reasonFor(port.diagnosis, {}); reason && !port.diagnosis.usable) {
        entry["why"] = reason->detail;
        entry["fix"] = orNull(reason->fix);
    }
    return entry;
}

using Row = std::array<std::string, 7>;
using Widths = std::array<std::size_t, 7>;

Row textRow(const Listed& port)
{
    const port::PortInfo& info = port.info;
    return {info.name,
            info.base ? addressText(info.base) : "-",
            joined(info.foundIn, ","),
            info.device.empty() ? "-" : info.device,
            info.modes.empty() ? "-" : joined(info.modes, ","),
            info.irq ? std::to_string(*info.irq) : "-",
            port.diagnosis.usable ? "yes, via " + port.diagnosis.via : "no"};
}

std::string aligned(const Row& row, const Widths& widths)
{
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
        line += row[column];
        if (column + 1 < row.size())
            line += std::string(widths[column] - row[column].size() + 2, ' ');
    }
    return line;
}

void printTable(const std::vector<Listed>& ports)
{
    std::vector<Row> rows{{"NAME", "BASE", "FOUND IN", "DEVICE", "MODES", "IRQ", "USABLE"}};
    for (const Listed& port : ports)
        rows.push_back(textRow(port));
    Widths widths{};
    for (const Row& row : rows)
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    printLine(aligned(rows.front(), widths));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        printLine(aligned(rows[i + 1], widths));
        const port::Check* reason = port::reasonFor(ports[i].diagnosis, {});
        if (ports[i].diagnosis.usable || !reason)
            continue;
        printLine("  " + ports[i].info.name + ": " + reason->detail);
        if (!reason->fix.empty())
            printLine("  fix: " + reason->fix);
    }
}

void runList(const Context& context)
{
    const std::vector<Listed> ports = port::listPorts();
    if (context.json) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const Listed& port : ports)
            array.push_back(portJson(port));
        printJson(array);
        return;
    }
    if (ports.empty()) {
        printLine(
            "No parallel port found. 'voltarix-port doctor' tells why; 'voltarix-port -p sim read' tries "
            "the simulated one.");
        return;
    }
    printTable(ports);
}

} // namespace

void addListCommand(CLI::App& app, Context& context)
{
    CLI::App* list = app.add_subcommand("list", "Every parallel port found, and whether it can be used now");
    list->footer("Shows each port's name, base address (hex and decimal), where the kernel tells of it, its\n"
                 "device file, its modes, its interrupt line (IRQ; -: none, so nAck is polled), and whether\n"
                 "and how it can be used now; when not, why and the fix.");
    list->callback([&context] { runList(context); });
}

} // namespace cli
