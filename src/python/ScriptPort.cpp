#include "python/ScriptPort.h"

#include "port/basics/Error.h"
#include "port/owning/LastingPort.h"
#include "port/owning/OpenPort.h"
#include "port/system/Discovery.h"
#include "port/system/SystemFiles.h"

#include <map>

namespace voltarix_python {

namespace {

std::mutex openingMutex;
std::map<std::string, std::weak_ptr<PortInUse>> opened; // by port and way

// Which port a text names, whatever its form: "/dev/parport1" and "parport1" are one port.
std::string portKey(const std::string& portText)
{
    const port::SystemFiles files = port::SystemFiles::fromEnvironment();
    const port::PortChoice choice = port::choosePort(port::discoverPorts(files), portText);
    return std::to_string(choice.base) + "/" + choice.name;
}

} // namespace

port::Error closedError()
{
    return port::Error(port::ExitCode::Usage, "the port is closed",
                       "open it again: voltarix.open(), or use it inside its with block");
}

std::shared_ptr<PortInUse> usePort(const std::string& portText, const std::string& via)
{
    std::lock_guard lock(openingMutex);
    const bool simulated = portText == "sim"; // nothing to claim: each open reads its faults afresh
    const std::string key = simulated ? std::string() : portKey(portText);
    for (const std::string& way : {std::string("ppdev"), std::string("direct")}) {
        if (simulated)
            break;
        if (!via.empty() && via != way)
            continue;
        if (auto existing = opened[key + "|" + way].lock())
            return existing;
    }
    port::OwnerSettings settings;
    settings.mustServe = false; // a script's own work matters more than sharing the port
    auto inUse = std::make_shared<PortInUse>();
    auto lasting =
        std::make_unique<port::LastingPort>(port::openPort(portText, via), portText, via, settings);
    inUse->choice = lasting->choice();
    inUse->shared = std::make_unique<port::SharedPort>(std::move(lasting));
    if (!simulated)
        opened[key + "|" + std::string(inUse->shared->via())] = inUse;
    return inUse;
}

port::TriggerSender& Session::triggers()
{
    if (closing())
        throw closedError();
    std::lock_guard lock(inUse->senderMutex);
    if (!inUse->sender)
        inUse->sender = std::make_unique<port::TriggerSender>(*inUse->shared);
    return *inUse->sender;
}

void Session::finish()
{
    closingFlag = true;
    port::TriggerSender* made = nullptr;
    {
        std::lock_guard lock(inUse->senderMutex);
        made = inUse->sender.get();
    }
    if (made)
        made->finish();
}

} // namespace voltarix_python
