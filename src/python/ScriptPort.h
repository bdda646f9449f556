#pragma once

#include "port/access/SharedPort.h"
#include "port/system/PortChoice.h"
#include "port/timing/Trigger.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace port {
class Error;
}

namespace voltarix_python {

// What any use of a closed port raises (BadValue, as Python's own closed files do).
port::Error closedError();

// A port this process has open, once however many times scripts open it: a second claim of a
// ppdev port by the same process would wait for the first one for ever, and a second open of
// the simulated port would reach it through the first one's socket. Every access of the
// module goes through here: the threads a script runs, a trigger's reset and a watch share it.
struct PortInUse
{
    // The warnings opening the port gave, not yet said to the script.
    std::vector<std::string> takeWarnings();
    void addWarning(const std::string& warning);

    port::PortChoice choice;
    // Over a port::LastingPort: this process owns the port, and serves it to other programs
    // meanwhile, unless another voltarix program owned it first: then the port is reached
    // through that one, until it ends (this process may own the port then).
    std::unique_ptr<port::SharedPort> shared;
    std::mutex senderMutex;
    std::unique_ptr<port::TriggerSender> sender; // after the port: goes first; made once, kept

private:
    std::mutex warningsMutex;
    std::vector<std::string> warnings;
};

// The port a -p text names, reached the way `via` names ("" for the way that works): the
// one this process has open already when it is the same port reached the same way (the
// simulated port too, while its registers file and faults are the same). The host process's
// privileges are left as they are; warnings wait in takeWarnings().
std::shared_ptr<PortInUse> usePort(const std::string& portText, const std::string& via);

// One voltarix.open(): the port, until close().
class Session
{
public:
    Session(const std::string& portText, const std::string& via) : inUse(usePort(portText, via)) {}

    port::SharedPort& port() { return *inUse->shared; }
    const port::PortChoice& choice() const { return inUse->choice; }
    // Made at the first trigger on the port (it warms the way to it and starts a thread).
    port::TriggerSender& triggers();
    // The sender where made already, and free to look at now; else null (then triggers()).
    port::TriggerSender* madeTriggers();
    std::vector<std::string> takeWarnings() { return inUse->takeWarnings(); }
    // Set by finish(): a watch started from this session ends.
    bool closing() const { return closingFlag.load(std::memory_order_relaxed); }
    // Lets the trigger held now end as asked; this session's watches end.
    void finish();

private:
    std::shared_ptr<PortInUse> inUse;
    std::atomic<bool> closingFlag{false};
};

} // namespace voltarix_python
