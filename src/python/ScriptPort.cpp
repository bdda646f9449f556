#include "python/ScriptPort.h"

#include "port/basics/Error.h"
#include "port/owning/LastingPort.h"
#include "port/owning/OpenPort.h"
#include "port/system/Discovery.h"
#include "port/system/SystemFiles.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace voltarix_python {

namespace {

// By port and way. Never destroyed: a daemon thread may still open a port while the process's
// statics go.
std::mutex& openingMutex = *new std::mutex;
std::map<std::string, std::weak_ptr<PortInUse>>& opened =
    *new std::map<std::string, std::weak_ptr<PortInUse>>;

// Which port a text names, whatever its form: "/dev/parport1" and "parport1" are one port.
std::string portKey(const std::string& portText)
{
    const port::SystemFiles files = port::SystemFiles::fromEnvironment();
    const port::PortChoice choice = port::choosePort(port::discoverPorts(files), portText);
    return std::to_string(choice.base) + "/" + choice.name;
}

// The simulated port's registers file follows the environment, and so do its faults: one
// opened port per set of them.
std::string simulatedKey()
{
    std::string key = "sim";
    for (const char* variable :
         {"XDG_RUNTIME_DIR", "TMPDIR", "VOLTARIX_SIM_BROKEN", "VOLTARIX_SIM_SHORTED"}) {
        const char* value = std::getenv(variable);
        key += std::string("|") + (value ? value : "\n");
    }
    return key;
}

} // namespace

std::vector<std::string> PortInUse::takeWarnings()
{
    std::lock_guard lock(warningsMutex);
    return std::exchange(warnings, {});
}

void PortInUse::addWarning(const std::string& warning)
{
    std::lock_guard lock(warningsMutex);
    warnings.push_back(warning);
}

port::Error closedError()
{
    return port::Error(port::ExitCode::Usage, "the port is closed",
                       "open it again: voltarix.open(), or use it inside its with block");
}

std::shared_ptr<PortInUse> usePort(const std::string& portText, const std::string& via)
{
    std::lock_guard lock(openingMutex);
    const bool simulated = portText == "sim";
    const std::string key = simulated ? simulatedKey() : portKey(portText);
    for (const std::string& way : {std::string("ppdev"), std::string("direct"), std::string("sim")}) {
        if (!via.empty() && via != way)
            continue;
        if (auto existing = opened[key + "|" + way].lock())
            return existing;
    }
    port::OwnerSettings settings;
    settings.mustServe = false; // a script's own work matters more than sharing the port
    auto inUse = std::make_shared<PortInUse>();
    port::OpenOptions options;
    options.dropPrivileges = false; // a library never changes its host process
    options.warn = [said = inUse.get()](const std::string& warning) { said->addWarning(warning); };
    auto lasting = std::make_unique<port::LastingPort>(port::openPort(portText, via, options), portText, via,
                                                       settings, options);
    inUse->choice = lasting->choice();
    inUse->shared = std::make_unique<port::SharedPort>(std::move(lasting));
    opened[key + "|" + std::string(simulated ? "sim" : inUse->shared->via())] = inUse;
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

port::TriggerSender* Session::madeTriggers()
{
    if (closing())
        throw closedError();
    std::unique_lock lock(inUse->senderMutex, std::try_to_lock);
    return lock.owns_lock() ? inUse->sender.get() : nullptr;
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
