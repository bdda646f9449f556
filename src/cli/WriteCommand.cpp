#include "cli/Context.h"
#include "cli/Holding.h"
#include "cli/Output.h"
#include "cli/Report.h"
#include "port/basics/Error.h"
#include "port/basics/Values.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

namespace cli {

namespace {

struct WriteRequest
{
    port::Register reg = port::Register::Data;
    std::uint8_t value = 0;
};

port::Register writableRegister(const std::string& name)
{
    const auto reg = port::registerNamed(name);
    if (!reg)
        throw port::Error(port::ExitCode::Usage,
                          port::quoted(name) + " is not a register you can write: use data or control");
    if (*reg == port::Register::Status)
        throw port::Error(port::ExitCode::Usage,
                          "the status register is input only: it cannot be written; write data or control");
    return *reg;
}

// "write VALUE" or "write REGISTER VALUE". A negative number reaches here among the
// extras (it looks like an option), so that it is refused as a value, by name.
WriteRequest parseWrite(std::vector<std::string> words)
{
    if (words.empty())
        throw port::Error(port::ExitCode::Usage, "write needs a VALUE: 'write [data|control] VALUE'");
    if (words.size() > 2)
        throw port::Error(port::ExitCode::Usage, "write takes one register and one VALUE; " +
                                                     port::quoted(words[2]) + " is one too many");
    if (words.size() == 1 && port::registerNamed(words[0]))
        throw port::Error(port::ExitCode::Usage, "write " + words[0] + " needs a VALUE after it");
    WriteRequest request;
    if (words.size() == 2)
        request.reg = writableRegister(words[0]);
    request.value = port::parseByte(words.back());
    return request;
}

void report(const Context& context, port::Port& port, const WriteRequest& request)
{
    if (context.json) {
        nlohmann::ordered_json result = portFields(context, port);
        result["register"] = port::registerName(request.reg);
        result["value"] = request.value;
        printJson(result);
        return;
    }
    printLine("wrote " + hexByte(request.value) + " (" + std::to_string(request.value) + ", " +
              binaryByte(request.value) + ") to " + std::string(port::registerName(request.reg)) + " of " +
              portLabel(context, port));
}

void runWrite(Context& context, const WriteRequest& request, HoldOptions options)
{
    checkHoldOptions(options);
    if (options.holding()) {
        // The whole register, held: put back, it is each bit still as written that goes back.
        runHeld(context, options, {{request.reg, 0xFF, request.value}},
                [&](port::Port& port, std::size_t, std::uint8_t) { report(context, port, request); });
        return;
    }
    const auto port = context.openPort();
    port->write(request.reg, request.value);
    report(context, *port, request);
    warnIfControlLinesReset(*port, request.reg);
}

std::vector<std::string> allWords(const std::vector<std::string>& positional, const CLI::App& command)
{
    std::vector<std::string> words = positional;
    for (const std::string& extra : command.remaining()) {
        if (extra == "--")
            continue;
        const bool negativeNumber = extra.size() > 1 && extra[0] == '-' && extra[1] != '-';
        if (!negativeNumber)
            throw port::Error(port::ExitCode::Usage, "write does not know " + port::quoted(extra));
        words.push_back(extra);
    }
    return words;
}

} // namespace

void addWriteCommand(CLI::App& app, Context& context)
{
    auto words = std::make_shared<std::vector<std::string>>();
    auto options = std::make_shared<HoldOptions>();
    CLI::App* write = app.add_subcommand("write", "Write a value to the data or control register");
    write->footer(
        "VALUE: decimal, 0x or $ hexadecimal, 0b binary, from 0 to 255; anything else is refused,\n"
        "never masked. The register is data unless named. --for DURATION (10ms, 2s, 10min) puts\n"
        "back after it each bit still as written, timed by the port's owner; --hold keeps the port\n"
        "until Ctrl-C. Either serves the port to other commands meanwhile.");
    write->add_option("words", *words, "REGISTER: data or control (default: data); VALUE: 0 to 255")
        ->type_name("[REGISTER] VALUE");
    write->allow_extras();
    addHoldOptions(*write, *options);
    write->callback([&context, words, write, options] {
        runWrite(context, parseWrite(allWords(*words, *write)), *options);
    });
}

} // namespace cli
