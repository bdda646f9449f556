/*
 * Finds the machine's ports, gathers what the process may do with them and passes both to
 * diagnose(), either for the whole list or for one port named by text.
 */
#include "port/system/PortList.h"

#include "port/system/PortChoice.h"
#include "port/system/ProcessFacts.h"
#include "port/system/SystemFiles.h"

namespace port {

std::vector<ListedPort> listPorts()
{
    const SystemFiles files = SystemFiles::fromEnvironment();
    const std::vector<PortInfo> ports = discoverPorts(files);
    std::vector<ListedPort> listed;
    for (const PortInfo& info : ports) {
        const PortChoice choice{info.name, info.base, info, false, true};
        // Gathered anew for each port, because the ioperm trial depends on that port's base.
        const ProcessFacts facts = gatherProcessFacts(files, ports, info.base);
        listed.push_back({info, diagnose(files, ports, choice, facts)});
    }
    return listed;
}

Diagnosis examinePort(const std::string& portText, const std::string& via)
{
    // Settled before discovery: no device is opened and no ioperm tried, so the facts keep their
    // defaults.
    if (portText == "sim")
        return diagnose(SystemFiles("/"), {}, choosePort({}, "sim"), {}, via);
    const SystemFiles files = SystemFiles::fromEnvironment();
    const std::vector<PortInfo> ports = discoverPorts(files);
    const PortChoice choice = choosePort(ports, portText);
    const ProcessFacts facts = gatherProcessFacts(files, ports, choice.base);
    return diagnose(files, ports, choice, facts, via);
}

} // namespace port
