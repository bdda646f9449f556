#include "cli/Context.h"

#include "port/DirectPort.h"
#include "port/DirectRange.h"
#include "port/Discovery.h"
#include "port/Doctor.h"
#include "port/Error.h"
#include "port/IoPorts.h"
#include "port/PpdevPort.h"
#include "port/Privileges.h"
#include "port/ProcessFacts.h"
#include "port/SimPort.h"
#include "port/SystemFiles.h"

#include <cerrno>
#include <cstdio>

namespace cli {

namespace {

// A -p that named a port (not an address) which this machine does not have.
bool namedButMissing(const port::PortChoice& choice)
{
    return choice.named && !choice.sim && !choice.found && choice.name != port::hexAddress(choice.base);
}

[[noreturn]] void noSuchPort(const port::PortChoice& choice, const std::vector<port::PortInfo>& ports)
{
    std::string found;
    for (const port::PortInfo& info : ports)
        found += (found.empty() ? "" : ", ") + port::describePort(info);
    throw port::Error(port::ExitCode::NoPort,
                      "there is no port " + choice.name + " here; " +
                          (found.empty() ? "no parallel port was found at all" : "ports found: " + found),
                      found.empty() ? "voltarix-port doctor" : "voltarix-port list");
}

// ppdev where the port has a device file this process can open. A device file it cannot
// open still wins unless the process may use direct I/O: its refusal names the lp fix,
// which needs no root.
std::string defaultVia(const port::SystemFiles& files, const port::PortChoice& choice)
{
    if (!choice.found || choice.found->device.empty())
        return "direct";
    if (files.openReadWriteError(choice.found->device) == 0 || choice.base == 0)
        return "ppdev";
    const port::ProcessFacts facts = port::gatherProcessFacts(files, {}, 0);
    return facts.root || facts.rawio ? "direct" : "ppdev";
}

std::unique_ptr<port::Port> openPpdev(const port::SystemFiles& files, const port::PortChoice& choice)
{
    if (!choice.found || choice.found->device.empty()) {
        const std::string which = choice.found ? port::describePort(*choice.found) : choice.name;
        throw port::Error(port::ExitCode::NoAccess, "no ppdev device file for " + which,
                          "sudo modprobe ppdev");
    }
    return std::make_unique<port::PpdevPort>(files.resolve(choice.found->device));
}

std::unique_ptr<port::Port> openDirect(const port::SystemFiles& files, const port::PortChoice& choice)
{
    if (choice.base == 0)
        throw port::Error(port::ExitCode::NoAccess,
                          "the kernel gives " + choice.name + " no address, so direct I/O cannot reach it",
                          "voltarix-port -p " + choice.name + " --via ppdev");
    // Before any access: an address another device holds is refused, nothing touched.
    if (const auto warning = port::checkDirectRange(files, choice.base))
        std::fprintf(stderr, "voltarix-port: warning: %s\n", warning->c_str());
    return std::make_unique<port::DirectPort>(choice.base);
}

// A refused access, told with what doctor finds on that way to the port: why, and the fix.
port::Error explained(const port::Error& error, const port::SystemFiles& files,
                      const std::vector<port::PortInfo>& ports, const port::PortChoice& choice,
                      const std::string& via)
{
    const port::ProcessFacts facts = port::gatherProcessFacts(files, ports, choice.base);
    const port::Diagnosis diagnosis = port::diagnose(files, ports, choice, facts, via);
    const port::Check* reason = port::reasonFor(diagnosis, via);
    if (!reason)
        return error;
    std::string message = error.what();
    if (!reason->detail.empty() && message.find(reason->detail) == std::string::npos)
        message += "\n  why: " + reason->detail;
    return port::Error(error.code(), message, reason->fix.empty() ? error.fix() : reason->fix);
}

std::unique_ptr<port::Port> openSimulated(const std::string& via)
{
    if (!via.empty())
        throw port::Error(port::ExitCode::Usage,
                          "the simulated port is reached one way only: --via " + via +
                              " does not apply to it",
                          "leave out --via");
    auto sim = std::make_unique<port::SimPort>();
    port::dropPrivileges();
    return sim;
}

} // namespace

std::unique_ptr<port::Port> Context::openPort()
{
    if (portText == "sim") {
        chosen = port::choosePort({}, portText);
        return openSimulated(via);
    }
    const port::SystemFiles files = port::SystemFiles::fromEnvironment();
    const std::vector<port::PortInfo> ports = port::discoverPorts(files);
    chosen = port::choosePort(ports, portText);
    if (namedButMissing(chosen))
        noSuchPort(chosen, ports);
    const std::string way = via.empty() ? defaultVia(files, chosen) : via;
    std::unique_ptr<port::Port> opened;
    try {
        opened = way == "ppdev" ? openPpdev(files, chosen) : openDirect(files, chosen);
    } catch (const port::Error& error) {
        if (error.code() != port::ExitCode::NoAccess)
            throw;
        throw explained(error, files, ports, chosen, way);
    }
    // At once, as the panel does: the port stays granted, nothing else of root's power does.
    port::dropPrivileges();
    return opened;
}

std::string Context::portName() const
{
    return chosen.name;
}

std::uint16_t Context::portBase() const
{
    return chosen.base;
}

bool Context::isSimulated() const
{
    return chosen.sim;
}

} // namespace cli
