#pragma once

#include "port/access/Port.h"
#include "port/owning/OpenPort.h"
#include "port/system/PortChoice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// What every command shares: the global options, and the port they choose.
struct Context
{
    std::string portText; // -p as typed; empty: the first port found, else 0x378
    std::string via;      // --via: "", "ppdev" or "direct"
    bool json = false;
    // The exit status of a command that did its work but has a verdict to give
    // (doctor: 1 when the port cannot be used).
    int exitStatus = 0;
    // The words after "--", taken as they are: the command that on runs.
    std::vector<std::string> afterDashes;

    // The port the options name, opened for use, and its name as the user knows it
    // ("parport0", "0x378", "sim"). Throws port::Error with the exit code to leave with.
    // Every privilege is given up once the port is open.
    // Served by the port's owner when one runs (the port then says served()).
    std::unique_ptr<port::Port> openPort();
    // The same, whole, for a command that will own the port and serve it (watch, pulse, serve).
    port::OpenedPort openWhole();
    // Valid once openPort() has returned.
    std::string portName() const;
    std::uint16_t portBase() const; // 0 for the simulated port, which has no address
    bool isSimulated() const;

private:
    port::PortChoice chosen;
    std::unique_ptr<port::PortLock> heldLock;
};

// Each command registers itself on the program's command line and runs from there.
void addListCommand(CLI::App& app, Context& context);
void addDoctorCommand(CLI::App& app, Context& context);
void addReadCommand(CLI::App& app, Context& context);
void addWriteCommand(CLI::App& app, Context& context);
void addPinCommands(CLI::App& app, Context& context); // high and low
void addWatchCommand(CLI::App& app, Context& context);
void addPulseCommand(CLI::App& app, Context& context);
void addSelfTestCommand(CLI::App& app, Context& context);
void addTriggerCommand(CLI::App& app, Context& context);
void addServeCommand(CLI::App& app, Context& context);
void addOnCommand(CLI::App& app, Context& context);
void addPlayCommand(CLI::App& app, Context& context);
void addMqttCommand(CLI::App& app, Context& context);

} // namespace cli
