/*
 * Drives named output pins to one level, either at once or for a held time. Names become pins,
 * pins are grouped by register, and each group becomes one mask-and-bits change, which drive()
 * applies itself or driveHeld() passes to runHeld(). Both paths report each register through
 * report(). The high and low commands share all of this and differ in one flag.
 */
#include "cli/Context.h"
#include "cli/Holding.h"
#include "cli/Output.h"
#include "cli/Report.h"
#include "port/basics/Error.h"
#include "port/basics/PinNames.h"
#include "port/basics/Values.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

namespace cli {

namespace {

// Refuses an empty list, so callers have at least one pin to work with. The result points at the
// pins outputPinNamed() returns by reference, and a pin named twice stays in the list twice.
std::vector<const port::Pin*> outputPins(const std::vector<std::string>& texts)
{
    if (texts.empty())
        throw port::Error(port::ExitCode::Usage,
                          "name at least one PIN: a number (2, pin2) or a name (D0, nStrobe)");
    std::vector<const port::Pin*> pins;
    for (const std::string& text : texts)
        pins.push_back(&port::outputPinNamed(text));
    return pins;
}

std::string pinList(const std::vector<const port::Pin*>& pins, bool high)
{
    std::string list;
    // The list is still empty on the first turn, so no comma leads: D0 and D1 driven high give
    // "pin 2 D0 H, pin 3 D1 H".
    for (const port::Pin* pin : pins)
        list += (list.empty() ? "" : ", ") + std::string("pin ") + std::to_string(pin->number) + " " +
                std::string(pin->name) + (high ? " H" : " L");
    return list;
}

// The value is the register's whole byte, while pins holds just the ones asked for. A line can
// therefore show bits set in the byte that the pin list does not mention.
void report(const Context& context, const port::Port& port, port::Register reg, std::uint8_t value,
            const std::vector<const port::Pin*>& pins, bool high)
{
    if (!context.json) {
        printLine("wrote " + hexByte(value) + " (" + std::to_string(value) + ") to " +
                  std::string(port::registerName(reg)) + " of " + portLabel(context, port) + ": " +
                  pinList(pins, high));
        return;
    }
    nlohmann::ordered_json result = portFields(context, port);
    result["register"] = port::registerName(reg);
    result["value"] = value;
    nlohmann::ordered_json levels = nlohmann::ordered_json::array();
    for (const port::Pin* pin : pins)
        levels.push_back({{"pin", pin->number}, {"name", pin->name}, {"level", high ? "H" : "L"}});
    result["pins"] = std::move(levels);
    printJson(result);
}

// Keeps the order in which the pins were named. An empty result tells the callers to skip that
// register, so it is not written.
std::vector<const port::Pin*> pinsIn(port::Register reg, const std::vector<const port::Pin*>& pins)
{
    std::vector<const port::Pin*> inRegister;
    for (const port::Pin* pin : pins)
        if (pin->reg == reg)
            inRegister.push_back(pin);
    return inRegister;
}

// Held (--for, --hold): each register's change as one step too, the port owned or asked of its owner.
void driveHeld(Context& context, const std::vector<const port::Pin*>& pins, bool high,
               const HoldOptions& options)
{
    // These two grow together, so index i finds both a change and the pins behind it. A register
    // without named pins gets an entry in neither.
    std::vector<OutputChange> changes;
    std::vector<std::vector<const port::Pin*>> pinsOf;
    for (port::Register reg : port::allRegisters) {
        auto inRegister = pinsIn(reg, pins);
        if (inRegister.empty())
            continue;
        const port::RegisterChange change = port::changeDriving(reg, inRegister, high);
        changes.push_back({reg, change.mask, change.bits});
        pinsOf.push_back(std::move(inRegister));
    }
    // The callback gets an index into changes, and that same index picks the pins from pinsOf. It
    // captures both by reference, so they have to last until runHeld() returns.
    runHeld(context, options, changes, [&](port::Port& port, std::size_t i, std::uint8_t value) {
        report(context, port, changes[i].reg, value, pinsOf[i], high);
    });
}

// All pins of one register change in a single write, so that they change together.
void drive(Context& context, const std::vector<std::string>& texts, bool high, HoldOptions options)
{
    // Pins and options are checked before the port is opened, so a mistake in either ends the
    // command without touching the port.
    const auto pins = outputPins(texts);
    checkHoldOptions(options);
    if (options.holding()) {
        driveHeld(context, pins, high, options);
        return;
    }
    const auto port = context.openPort();
    // Registers are written one after another, so only pins that share one change together: D0 and
    // nStrobe take two writes, and each write gets its own report.
    for (port::Register reg : port::allRegisters) {
        const auto inRegister = pinsIn(reg, pins);
        if (inRegister.empty())
            continue;
        // One step, so that another program's change to the register's other pins is kept.
        const port::RegisterChange change = port::changeDriving(reg, inRegister, high);
        const std::uint8_t value = port->update(reg, change.mask, change.bits);
        report(context, *port, reg, value, inRegister, high);
        warnIfControlLinesReset(*port, reg);
    }
}

void addPinCommand(CLI::App& app, Context& context, const std::string& name, bool high)
{
    // The callback runs when the command line is parsed, after this function has returned. It
    // therefore holds its own shared pointers to the texts and options, while context is captured
    // by reference and must outlive the parsing.
    auto texts = std::make_shared<std::vector<std::string>>();
    auto options = std::make_shared<HoldOptions>();
    CLI::App* command = app.add_subcommand(name, "Drive output pins " + std::string(high ? "high" : "low") +
                                                     ", other pins kept");
    command->footer(
        "PIN: a number (2, pin2) or a name: D0-D7, nStrobe, nAutoFd, nInit, nSelectIn. The level is\n"
        "the electrical one: the port's hardware inversions are undone. The pins of one register\n"
        "change together, in one write. --for DURATION (10ms, 2s, 10min) puts them back after it,\n"
        "timed by the port's owner; --hold keeps the port until Ctrl-C. Either serves the port to\n"
        "other commands meanwhile.");
    // At least one, said by the command itself with the forms a pin takes.
    command->add_option("pins", *texts, "the pins to drive")->type_name("PIN")->option_text("PIN...");
    addHoldOptions(*command, *options);
    command->callback([&context, texts, high, options] { drive(context, *texts, high, *options); });
}

} // namespace

void addPinCommands(CLI::App& app, Context& context)
{
    addPinCommand(app, context, "high", true);
    addPinCommand(app, context, "low", false);
}

} // namespace cli
