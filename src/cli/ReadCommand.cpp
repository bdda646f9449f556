/*
 * Takes one snapshot of the port and prints it either as register values with their bits named or
 * as a table of pins. The command's callback hands the parsed request to runRead, which settles
 * the arguments before it opens the port and then picks one of two printers. Both printers get
 * their values, and whatever the port's owner is holding, from readAndHeld. They build the JSON
 * object and the text lines side by side and leave it to emit to print one of them.
 */
#include "cli/Context.h"
#include "cli/DurationText.h"
#include "cli/Output.h"
#include "cli/RegisterNames.h"
#include "cli/Report.h"
#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/basics/Values.h"
#include "port/owning/Holds.h"
#include "port/owning/ServedPort.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

namespace cli {

namespace {

struct ReadRequest
{
    // Empty when no register is named, which chosenRegisters turns into all of port::allRegisters.
    std::vector<std::string> registerNames;
    bool pins = false;
};

// The result as JSON or as the lines for people, as the command line asked.
void emit(const Context& context, const nlohmann::ordered_json& result, const std::vector<std::string>& lines)
{
    if (context.json)
        printJson(result);
    else
        for (const std::string& line : lines)
            printLine(line);
}

std::vector<port::Register> chosenRegisters(const std::vector<std::string>& names)
{
    return namedRegisters(names, {port::allRegisters.begin(), port::allRegisters.end()});
}

// The control register's bits 4 and 5 switch the port's behaviour rather than drive a pin.
std::string_view bitName(port::Register reg, int bit)
{
    if (const port::Pin* pin = port::pinAt(reg, bit))
        return pin->name;
    if (reg == port::Register::Control && bit == 4)
        return "IRQ";
    if (reg == port::Register::Control && bit == 5)
        return "DIR";
    // An empty name makes registerLine leave the bit out of its name list; the bit still shows in
    // the binary digits.
    return {};
}

std::string registerLine(port::Register reg, std::uint8_t value, bool lastWritten)
{
    std::string name(port::registerName(reg));
    // The name is padded to nine columns, so a seven-letter name gets two spaces. The subtraction
    // is unsigned: a name longer than nine characters would wrap round to a huge count.
    std::string line = name + std::string(9 - name.size(), ' ') + hexByte(value) + "  ";
    const std::string decimal = std::to_string(value);
    // A byte has at most three decimal digits, so this count cannot go below zero: 7 gets two
    // spaces in front, 120 gets none.
    line += std::string(3 - decimal.size(), ' ') + decimal + "  " + binaryByte(value) + " ";
    for (int bit = 7; bit >= 0; --bit) {
        const std::string_view lineName = bitName(reg, bit);
        // This is the bit as it stands in the register, not the electrical level that printPins
        // works out with pinIsHigh, so the two views can differ for an inverted line.
        if (!lineName.empty())
            line += " " + std::string(lineName) + "=" + (((value >> bit) & 1) ? "1" : "0");
    }
    if (lastWritten)
        line += "  (the last value written: ppdev cannot read control back)";
    return line;
}

// The registers read, with what the port's owner holds for a while (high --for...), asked in
// the same round trip; nobody else holds anything. An owner too old to say is taken as holding
// nothing.
std::vector<port::HeldOutput> readAndHeld(port::Port& port, std::span<const port::Register> registers,
                                          std::span<std::uint8_t> values)
{
    // Values are matched to registers by position, so the caller must pass two spans of the same
    // length.
    if (auto* served = dynamic_cast<port::ServedPort*>(&port))
        return served->readEachAndHeld(registers, values);
    port.readEach(registers, values);
    return {};
}

// Whole seconds past ten seconds: nobody reads a relay's ten minutes in milliseconds.
std::string timeLeft(std::int64_t untilNs)
{
    // A hold can run out between the reading and this line; the clamp then gives zero instead of a
    // negative time.
    const auto left =
        std::chrono::nanoseconds(std::max<std::int64_t>(0, untilNs - port::monotonicNs(port::Clock::now())));
    // Both casts cut off rather than round: 12.9 s left becomes 12 s, and 9.8765 s becomes 9876
    // ms.
    if (left >= std::chrono::seconds(10))
        return durationText(std::chrono::duration_cast<std::chrono::seconds>(left));
    return durationText(std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

std::string heldLine(const port::HeldOutput& held)
{
    // A pid of zero or less is left out of this line, while the JSON from addHeld carries the
    // number as it is.
    return "held     " + std::string(port::registerName(held.reg)) + " bits " + hexByte(held.mask) + " as " +
           hexByte(held.bits) + " for " + timeLeft(held.untilNs) + " more" +
           (held.pid > 0 ? ", by PID " + std::to_string(held.pid) : std::string()) + ", then put back";
}

// Added only where something is held: every other output stays as it was.
void addHeld(const std::vector<port::HeldOutput>& held, nlohmann::ordered_json& result,
             std::vector<std::string>& lines)
{
    if (held.empty())
        return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const port::HeldOutput& each : held) {
        // until_ns is a point on the clock that timeLeft reads, not the time remaining, so it only
        // means something against that same clock.
        list.push_back({{"register", port::registerName(each.reg)},
                        {"mask", each.mask},
                        {"bits", each.bits},
                        {"until_ns", each.untilNs},
                        {"by_pid", each.pid}});
        lines.push_back(heldLine(each));
    }
    result["held"] = std::move(list);
}

void printRegisters(const Context& context, port::Port& port, const std::vector<port::Register>& registers)
{
    nlohmann::ordered_json result = portFields(context, port);
    std::vector<std::string> lines{portHeading(context, port)};
    bool readsControl = false;
    std::vector<std::uint8_t> values(registers.size());
    // The whole read is done before any formatting, so the lines below all describe the same
    // reading.
    const auto held = readAndHeld(port, registers, values);
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const port::Register reg = registers[i];
        const std::uint8_t value = values[i];
        const bool lastWritten = reg == port::Register::Control && !port.controlReadsBack();
        readsControl = readsControl || reg == port::Register::Control;
        // The name is the JSON key, which works because namedRegisters has dropped repeated names.
        result[std::string(port::registerName(reg))] = value;
        lines.push_back(registerLine(reg, value, lastWritten));
    }
    // The flag appears only if control was among the registers read: reading data alone never adds
    // it.
    if (readsControl && !port.controlReadsBack())
        result["control_readback"] = false;
    addHeld(held, result, lines);
    emit(context, result, lines);
}

std::string_view directionName(port::Direction direction)
{
    return direction == port::Direction::Output ? "output" : "input";
}

std::string pinLine(const port::Pin& pin, bool high, bool lastWritten)
{
    char line[96];
    // The temporary strings live until the call is over, so their c_str() pointers stay valid, and
    // snprintf cuts off whatever would not fit in the buffer.
    std::snprintf(line, sizeof line, "%5d  %-10s %-7s %s", pin.number, std::string(pin.name).c_str(),
                  std::string(directionName(pin.direction)).c_str(), high ? "H" : "L");
    return std::string(line) + (lastWritten ? "  (last written)" : "");
}

void printPins(const Context& context, port::Port& port)
{
    std::array<std::uint8_t, port::allRegisters.size()> read{};
    const auto held = readAndHeld(port, port::allRegisters, read);
    std::array<std::uint8_t, port::allRegisters.size()> values{};
    // The values arrive in the order of allRegisters and are moved to the index given by each
    // register's offset, which is how the pin loop looks them up. Every offset must therefore be
    // below the array's size.
    for (std::size_t i = 0; i < read.size(); ++i)
        values[port::offsetOf(port::allRegisters[i])] = read[i];
    nlohmann::ordered_json result = portFields(context, port);
    nlohmann::ordered_json pins = nlohmann::ordered_json::array();
    std::vector<std::string> lines{portHeading(context, port), "  pin  name       dir     level"};
    for (const port::Pin& pin : port::allPins()) {
        // Ground pins have no level to show. The text sums them up in one line after the loop, and
        // the JSON leaves them out.
        if (pin.direction == port::Direction::Ground)
            continue;
        const bool high = port::pinIsHigh(pin, values[port::offsetOf(pin.reg)]);
        const bool lastWritten = pin.reg == port::Register::Control && !port.controlReadsBack();
        pins.push_back({{"pin", pin.number},
                        {"name", pin.name},
                        {"direction", directionName(pin.direction)},
                        {"level", high ? "H" : "L"}});
        lines.push_back(pinLine(pin, high, lastWritten));
    }
    lines.push_back("18-25  GND        ground");
    result["pins"] = std::move(pins);
    // Control is always among the registers read here, so unlike in printRegisters there is no
    // need to check for it.
    if (!port.controlReadsBack())
        result["control_readback"] = false;
    addHeld(held, result, lines);
    emit(context, result, lines);
}

void runRead(Context& context, const ReadRequest& request)
{
    // Both this check and the name lookup below come before openPort, so a mistyped command ends
    // in a usage error without the port being opened.
    if (request.pins && !request.registerNames.empty())
        throw port::Error(port::ExitCode::Usage, "read --pins shows every pin: leave out " +
                                                     port::quoted(request.registerNames.front()));
    const auto registers = chosenRegisters(request.registerNames);
    const auto port = context.openPort();
    if (request.pins)
        printPins(context, *port);
    else
        printRegisters(context, *port, registers);
}

} // namespace

void addReadCommand(CLI::App& app, Context& context)
{
    // CLI11 writes into these fields while parsing, after this function has returned. The
    // callback's copy of the pointer keeps them alive; context is held by reference and must
    // outlive the app.
    auto request = std::make_shared<ReadRequest>();
    CLI::App* read = app.add_subcommand("read", "One snapshot of the registers, or of the pins (--pins)");
    read->footer("Names data, status or control to read only those (default: all three); each bit is shown\n"
                 "with its line. Through ppdev the control register cannot be read back: its value is the\n"
                 "last one written, and --json adds \"control_readback\":false.");
    read->add_option("register", request->registerNames, "data, status or control; several may be named")
        ->type_name("REGISTER");
    read->add_flag("--pins", request->pins,
                   "the DB-25 view instead: pin, name, direction, electrical level H/L (hardware inversions "
                   "undone)");
    read->callback([&context, request] { runRead(context, *request); });
}

} // namespace cli
