#include "port/owning/OpenPort.h"

#include "port/access/DirectPort.h"
#include "port/access/PpdevPort.h"
#include "port/access/Privileges.h"
#include "port/access/SimPort.h"
#include "port/basics/Error.h"
#include "port/basics/SettingWords.h"
#include "port/owning/ForeignHolder.h"
#include "port/owning/Rendezvous.h"
#include "port/owning/ServedPort.h"
#include "port/system/DirectRange.h"
#include "port/system/Discovery.h"
#include "port/system/Doctor.h"
#include "port/system/IoPorts.h"
#include "port/system/ProcessFacts.h"
#include "port/system/SystemFiles.h"

#include <cstdio>

namespace port {

namespace {

// A -p that named a port (not an address) which this machine does not have.
bool namedButMissing(const PortChoice& choice)
{
    return choice.named && !choice.sim && !choice.found && choice.name != hexAddress(choice.base);
}

[[noreturn]] void noSuchPort(const PortChoice& choice, const std::vector<PortInfo>& ports)
{
    std::string found;
    for (const PortInfo& info : ports)
        found += (found.empty() ? "" : ", ") + describePort(info);
    throw Error(ExitCode::NoPort,
                "there is no port " + choice.name + " here; " +
                    (found.empty() ? "no parallel port was found at all" : "ports found: " + found),
                found.empty() ? "voltarix-port doctor" : "voltarix-port list");
}

// ppdev where the port has a device file this process can open. A device file it cannot
// open still wins unless the process may use direct I/O: its refusal names the lp fix,
// which needs no root.
std::string defaultVia(const SystemFiles& files, const PortChoice& choice)
{
    if (!choice.found || choice.found->device.empty())
        return "direct";
    if (files.openReadWriteError(choice.found->device) == 0 || choice.base == 0)
        return "ppdev";
    const ProcessFacts facts = gatherProcessFacts(files, {}, 0);
    return facts.root || facts.rawio ? "direct" : "ppdev";
}

std::unique_ptr<Port> openPpdev(const SystemFiles& files, const PortChoice& choice)
{
    if (!choice.found || choice.found->device.empty()) {
        const std::string which = choice.found ? describePort(*choice.found) : choice.name;
        throw Error(ExitCode::NoAccess, "no ppdev device file for " + which, "sudo modprobe ppdev");
    }
    // Alone where nothing else is registered: a foreign claim then fails at once. Beside lp
    // or another program, shared: held only while in use, and taken back only once the
    // kernel says nobody holds the port, so that a foreign claim finds it held only while
    // we work (docs/owner.md, "Programs that are not ours").
    PpdevClaim how;
    how.alone = !othersRegisteredOn(files, *choice.found);
    how.waitUntilFree = [files, choice] { waitForForeignHolder(files, choice, Clock::now() + portPatience); };
    how.refuseIfHeld = [files, choice] { refuseIfHeldByOthers(files, choice); };
    return std::make_unique<PpdevPort>(files.resolve(choice.found->device), std::move(how));
}

void warn(const OpenOptions& options, const std::string& warning)
{
    if (options.warn)
        options.warn(warning);
    else
        std::fprintf(stderr, "voltarix-port: warning: %s\n", warning.c_str());
}

std::unique_ptr<Port> openDirect(const SystemFiles& files, const PortChoice& choice,
                                 const OpenOptions& options)
{
    if (choice.base == 0)
        throw Error(ExitCode::NoAccess,
                    "the kernel gives " + choice.name + " no address, so direct I/O cannot reach it",
                    "use ppdev: " + settingText("via", "ppdev"));
    // Before any access: an address another device holds is refused, nothing touched.
    if (const auto warning = checkDirectRange(files, choice.base))
        warn(options, *warning);
    return std::make_unique<DirectPort>(choice.base);
}

// A refused access, told with what doctor finds on that way to the port: why, and the fix.
// The fix is judged by the way the user asked for (none: the default, which goes where the
// fix leads), the reason by the way taken.
Error explained(const Error& error, const SystemFiles& files, const std::vector<PortInfo>& ports,
                const PortChoice& choice, const std::string& asked, const std::string& way)
{
    const ProcessFacts facts = gatherProcessFacts(files, ports, choice.base);
    const Diagnosis diagnosis = diagnose(files, ports, choice, facts, asked);
    const Check* reason = reasonFor(diagnosis, way);
    if (!reason)
        return error;
    std::string message = error.what();
    if (!reason->detail.empty() && message.find(reason->detail) == std::string::npos)
        message += "\n  why: " + reason->detail;
    return Error(error.code(), message, reason->fix.empty() ? error.fix() : reason->fix);
}

// A served command uses the owner's simulated port, plug and all: one that asks for another
// plug (VOLTARIX_SIM_BROKEN, VOLTARIX_SIM_SHORTED) would test what it did not mean to.
void refuseOtherPlug(const Port& port)
{
    const auto* served = dynamic_cast<const ServedPort*>(&port);
    if (!served)
        return;
    const std::string wanted = SimPort::plugFaultsFromEnvironment();
    if (served->owner().plug == wanted)
        return;
    const std::string pid = std::to_string(served->owner().pid);
    throw Error(
        ExitCode::NoAccess,
        "the simulated port is served by " + served->ownerText() + " with another plug: the owner's is " +
            served->owner().plug + ", this command's (VOLTARIX_SIM_BROKEN, VOLTARIX_SIM_SHORTED) is " +
            wanted,
        "give it the owner's VOLTARIX_SIM_BROKEN and VOLTARIX_SIM_SHORTED, or end the owner first (kill " +
            pid + ")");
}

OpenedPort openSimulated(const std::string& via, const std::string& portText, const OpenOptions& options,
                         std::unique_ptr<PortLock> handed)
{
    if (!via.empty())
        throw Error(ExitCode::Usage,
                    "the simulated port is reached one way only: " + settingText("via", via) +
                        " does not apply to it",
                    "leave out " + settingName("via"));
    OpenedPort opened;
    opened.choice = choosePort({}, portText);
    Arrival arrival = arriveAt(SystemFiles::fromEnvironment(), opened.choice, "sim", std::move(handed));
    opened.lock = std::move(arrival.lock);
    if (arrival.served)
        refuseOtherPlug(*arrival.served);
    opened.port = arrival.served ? std::move(arrival.served) : std::make_unique<SimPort>();
    if (options.dropPrivileges)
        dropPrivileges(RealTimeAfterwards::Kept); // the commands that open a port may own it and time
    return opened;
}

} // namespace

OpenedPort openPort(const std::string& portText, const std::string& via, const OpenOptions& options,
                    std::unique_ptr<PortLock> handed)
{
    if (portText == "sim")
        return openSimulated(via, portText, options, std::move(handed));
    const SystemFiles files = SystemFiles::fromEnvironment();
    const std::vector<PortInfo> ports = discoverPorts(files);
    const PortChoice chosen = choosePort(ports, portText);
    if (namedButMissing(chosen))
        noSuchPort(chosen, ports);
    const std::string way = via.empty() ? defaultVia(files, chosen) : via;
    OpenedPort opened;
    opened.choice = chosen;
    Arrival arrival = arriveAt(files, chosen, way, std::move(handed));
    opened.lock = std::move(arrival.lock);
    try {
        opened.port = arrival.served   ? std::move(arrival.served)
                      : way == "ppdev" ? openPpdev(files, chosen)
                                       : openDirect(files, chosen, options);
    } catch (const Error& error) {
        if (error.code() != ExitCode::NoAccess)
            throw;
        throw explained(error, files, ports, chosen, via, way);
    }
    // At once, as the panel does: the port stays granted, nothing else of root's power does.
    if (options.dropPrivileges)
        dropPrivileges(RealTimeAfterwards::Kept); // the commands that open a port may own it and time
    return opened;
}

} // namespace port
