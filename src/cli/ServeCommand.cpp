#include "cli/Context.h"
#include "port/access/Privileges.h"
#include "port/basics/Error.h"
#include "port/owning/LimitedLog.h"
#include "port/owning/OpenPort.h"
#include "port/owning/Owner.h"
#include "port/owning/ServedPort.h"
#include "port/system/Discovery.h"
#include "port/system/SystemFiles.h"
#include "port/timing/RealTime.h"
#include "port/timing/StopSignals.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace cli {

namespace {

struct ServeRequest
{
    std::vector<std::string> ports;
    bool system = false;
};

void logLine(const std::string& line)
{
    std::fprintf(stderr, "voltarix-port: %s\n", line.c_str());
    std::fflush(stderr);
}

// Every port found that a program could reach (a device node, or an address).
std::vector<std::string> usablePorts()
{
    std::vector<std::string> names;
    for (const port::PortInfo& info : port::discoverPorts(port::SystemFiles::fromEnvironment()))
        if (!info.unbound && (!info.device.empty() || info.base != 0))
            names.push_back(info.name);
    return names;
}

std::unique_ptr<port::Owner> ownerOf(const std::string& text, const Context& context, bool system)
{
    if (system && text == "sim")
        throw port::Error(port::ExitCode::Usage,
                          "the simulated port is each user's own: the system cannot serve it",
                          "voltarix-port -p sim serve, as the user whose simulated port it is");
    // The system's owner makes /run/voltarix and gives its socket to the port's group, which
    // root may do only before it gives up its privileges: after every port is served.
    port::OpenOptions options;
    options.dropPrivileges = !system;
    port::OpenedPort opened = port::openPort(text, context.via, options);
    if (opened.served()) {
        const auto* served = dynamic_cast<const port::ServedPort*>(opened.port.get());
        throw port::Error(port::ExitCode::Failed,
                          opened.choice.name + " is served already, by " +
                              (served ? served->ownerText() + " on " + served->path()
                                      : std::string("the process behind its socket")),
                          "use it as it is: every command reaches the port through it");
    }
    port::OwnerSettings settings;
    settings.system = system;
    const std::string name = opened.choice.name;
    // A client that sends bad lines flat out must not fill the disk through stderr.
    settings.log = port::limitedLog([name](const std::string& line) { logLine(name + ": " + line); });
    return std::make_unique<port::Owner>(std::move(opened), settings);
}

// Once, at start: the owner's timing threads run under real time, its memory kept in RAM
// (each page as it is first used, so that locking costs nothing up front); or why not, and the
// one change that grants it.
void sayHowItTimes()
{
    if (!port::realTimeAvailable()) {
        const port::RealTimeAdvice advice = port::realTimeAdvice();
        logLine("timing without real time: " + advice.why + "; to grant it: " + advice.fix);
        return;
    }
    const bool locked = mlockall(MCL_CURRENT | MCL_ONFAULT) == 0;
    logLine(std::string("timing under real time (SCHED_FIFO, priority ") +
            std::to_string(port::timingPriority) +
            (locked ? "), memory locked" : "), memory not locked (RLIMIT_MEMLOCK)"));
}

void runServe(Context& context, const ServeRequest& request)
{
    std::vector<std::string> texts = request.ports;
    if (texts.empty() && !context.portText.empty())
        texts.push_back(context.portText);
    const bool everyPort = texts.empty();
    if (everyPort)
        texts = usablePorts();
    if (texts.empty())
        throw port::Error(port::ExitCode::NoPort, "there is no parallel port here to serve",
                          "voltarix-port doctor");
    std::vector<std::unique_ptr<port::Owner>> owners;
    for (const std::string& text : texts) {
        try {
            owners.push_back(ownerOf(text, context, request.system));
            logLine("serving " + owners.back()->port().choice.name + " on " + owners.back()->socketPath());
        } catch (const port::Error& error) {
            // Asked by name, each port must be served; found, those that can be are enough.
            if (!everyPort || (owners.empty() && &text == &texts.back()))
                throw;
            logLine("not serving " + text + ": " + error.what());
        }
    }
    if (request.system)
        port::dropPrivileges(port::RealTimeAfterwards::Kept);
    sayHowItTimes();
    port::StopSignals stopSignals;
    // The owners' threads do the work; this one sleeps until asked to stop, never waking before.
    port::waitForStopSignal();
}

} // namespace

void addServeCommand(CLI::App& app, Context& context)
{
    auto request = std::make_shared<ServeRequest>();
    CLI::App* serve = app.add_subcommand(
        "serve", "Own the ports named and serve them to every other voltarix-port command, until "
                 "Ctrl-C or SIGTERM: lines stay as set, and nothing claims a port afresh");
    serve->footer(
        "Commands for a served port reach it through this process (their JSON says \"served\":true).\n"
        "Client errors are logged on stderr: a few each 10 s, the first of each kind, then how many\n"
        "more were left out. The protocol: " VOLTARIX_DOC_DIR "/owner.md.");
    serve
        ->add_option("-p,--port", request->ports,
                     "a port to serve; several may be named (default: every port found)")
        ->type_name("PORT");
    serve->add_flag("--system", request->system,
                    "as the system service: the socket in /run/voltarix, for root and the port's group");
    serve->callback([&context, request] { runServe(context, *request); });
}

} // namespace cli
