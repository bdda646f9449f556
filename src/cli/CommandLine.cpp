#include "cli/CommandLine.h"

#include "cli/Context.h"
#include "cli/HelpFormatter.h"
#include "port/basics/Error.h"
#include "port/basics/Values.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

namespace {

constexpr const char* programName = "voltarix-port";

void printError(const std::string& message, const std::string& fix = {})
{
    std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
    if (!fix.empty())
        std::fprintf(stderr, "  fix: %s\n", fix.c_str());
}

void addGlobalOptions(CLI::App& app, Context& context)
{
    app.add_option("-p,--port", context.portText,
                   "parport1 or /dev/parport1 | a base address 0x278, $278 or 632 | sim\n"
                   "(default: the first port found; none found: 0x378)")
        ->type_name("PORT");
    app.add_option("--via", context.via,
                   "how to reach it: ppdev or direct\n"
                   "(default: ppdev where the port has a usable /dev/parportN, else direct)")
        ->type_name("WAY")
        ->check(CLI::Validator(
            [](std::string& way) {
                return way == "ppdev" || way == "direct"
                           ? std::string()
                           : port::quoted(way) + " is not a way to a port: use ppdev or direct";
            },
            ""));
    app.add_flag("--json", context.json, "results as JSON, one object per line (list: one array)");
    app.set_help_all_flag("--help-all", "print the help of every command: the manual page's text");
    app.set_version_flag("--version", std::string(programName) + " " + VOLTARIX_VERSION,
                         "print the version and exit");
}

using CommandAdder = void (*)(CLI::App&, Context&);

struct CommandEntry
{
    const char* name;
    CommandAdder add;
};

constexpr CommandEntry commands[] = {
    {"list", addListCommand},       {"doctor", addDoctorCommand}, {"read", addReadCommand},
    {"write", addWriteCommand},     {"high", addPinCommands},     {"low", addPinCommands},
    {"watch", addWatchCommand},     {"pulse", addPulseCommand},   {"selftest", addSelfTestCommand},
    {"trigger", addTriggerCommand}, {"serve", addServeCommand},   {"on", addOnCommand},
    {"play", addPlayCommand},       {"mqtt", addMqttCommand},
};

// The command word of a command line, or "" where help comes first or there is none. The
// global options' values are passed over: "-p read" names a port, not a command.
std::string commandWord(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help")
            return {};
        if (word == "-p" || word == "--port" || word == "--via") {
            ++i;
            continue;
        }
        if (!word.starts_with('-'))
            return word;
    }
    return {};
}

// Setting up every command's options costs more than a short command's own work: a command
// line that names a known command gets that one only. Help, errors and a line without a
// command see them all.
void addCommands(CLI::App& app, Context& context, const std::string& word)
{
    bool known = false;
    for (const CommandEntry& command : commands)
        known = known || word == command.name;
    CommandAdder added = nullptr;
    for (const CommandEntry& command : commands) {
        if ((known && word != command.name) || command.add == added)
            continue;
        command.add(app, context);
        added = command.add;
    }
}

// An empty word where a value belongs ("--duration ''", "-p \"$PORT\"" with PORT unset) is a
// mistake, never a request for the default: taken for "not given", a watch would run forever
// and a port left unnamed would be the first one found.
void refuseEmptyValues(CLI::App& app)
{
    for (CLI::Option* option : app.get_options()) {
        if (option->get_type_size() == 0)
            continue;
        const std::string wanted = option->get_type_name().empty() ? "value" : option->get_type_name();
        option->check(CLI::Validator(
            [wanted](std::string& value) { return value.empty() ? "'' is empty: give a " + wanted : ""; },
            ""));
    }
    for (CLI::App* command : app.get_subcommands({}))
        refuseEmptyValues(*command);
}

// Output that could not be written is a failure like any other: a script must not take
// a truncated answer for a whole one.
int finishOutput()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    printError(std::string("could not write the output: ") + std::strerror(errno),
               "check where the output goes (a full disk, a closed pipe)");
    return static_cast<int>(port::ExitCode::Failed);
}

std::string commandNames(CLI::App& app)
{
    std::string names;
    for (const CLI::App* command : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + command->get_name();
    return names;
}

// A word where the command belongs: say so, rather than that it was "not expected".
std::string unknownCommand(CLI::App& app, const CLI::ExtrasError& error)
{
    if (app.get_subcommands().empty() && !app.remaining().empty())
        return port::quoted(app.remaining().front()) + " is not a command: use " + commandNames(app) +
               "\n  Run '" + programName + " --help' for how to use it.";
    return std::string(error.what()) + "\n  Run '" + programName + " --help' for how to use it.";
}

// on's command is every word after the first "--", options of its own included: cut off
// here, for no parser of ours to read.
std::vector<char*> withoutOnsCommand(int argc, char** argv, Context& context)
{
    std::vector<char*> words(argv, argv + argc);
    if (commandWord(argc, argv) != "on")
        return words;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (std::string_view(words[i]) == "--") {
            context.afterDashes.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            words.resize(i);
            break;
        }
    }
    return words;
}

} // namespace

int runCommandLine(int argc, char** argv)
{
    CLI::App app{"Finds parallel ports, says why one cannot be reached, and reads and sets its registers and "
                 "pins, through ppdev, direct I/O or a simulated port.",
                 programName};
    app.formatter(std::make_shared<HelpFormatter>());
    app.fallthrough(); // global options are taken after the command too: "read --json"
    app.require_subcommand(0, 1);
    app.footer("Exit status: 0 done; 1 the operation failed; 2 bad usage or value (nothing\n"
               "touched); 3 no access to the port (the message says why and the fix); 4 no such\n"
               "port. '" +
               std::string(programName) + " COMMAND --help' describes each command.");
    Context context;
    addGlobalOptions(app, context);
    addCommands(app, context, commandWord(argc, argv));
    for (CLI::App* command : app.get_subcommands({})) {
        command->group("Commands");
        command->set_help_all_flag(); // the program's, not each command's
    }
    refuseEmptyValues(app);
    try {
        std::vector<char*> words = withoutOnsCommand(argc, argv, context);
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::Success& help) {
        app.exit(help);
        return finishOutput();
    } catch (const CLI::ExtrasError& error) {
        printError(unknownCommand(app, error));
        return static_cast<int>(port::ExitCode::Usage);
    } catch (const CLI::ParseError& error) {
        printError(std::string(error.what()) + "\n  Run '" + programName + " --help' for how to use it.");
        return static_cast<int>(port::ExitCode::Usage);
    } catch (const port::Error& error) {
        std::fflush(stdout);
        printError(error.what(), error.fix());
        return static_cast<int>(error.code());
    } catch (const std::exception& error) {
        std::fflush(stdout);
        printError(std::string("unexpected failure: ") + error.what());
        return static_cast<int>(port::ExitCode::Failed);
    }
    if (app.get_subcommands().empty()) {
        printError("name a command: " + commandNames(app) + "\n  Run '" + programName +
                   " --help' for how to use it.");
        return static_cast<int>(port::ExitCode::Usage);
    }
    const int outputStatus = finishOutput();
    return outputStatus != 0 ? outputStatus : context.exitStatus;
}

} // namespace cli
