#pragma once

#include "port/access/SharedPort.h"
#include "port/system/PortChoice.h"
#include "port/timing/Trigger.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace port {
class Error;
}

namespace voltarix_python {

// What any use of a closed port raises (BadValue, as Python's own closed files do).
port::Error closedError();

// One port a script opened, and what works on it. Every access of the module goes through
// here: the threads a script runs, a trigger's reset and a watch all share it.
class Session
{
public:
    // As `voltarix-port -p TEXT --via VIA` opens it.
    Session(const std::string& portText, const std::string& via);

    port::SharedPort& port() { return *shared; }
    const port::PortChoice& choice() const { return chosen; }
    // Made at the first trigger (it warms the way to the port and starts a thread).
    port::TriggerSender& triggers();
    // Set by close(): a watch running on the port ends.
    bool closing() const { return closingFlag.load(std::memory_order_relaxed); }
    // Lets the trigger held now end as asked; a watch on the port ends.
    void finish();

private:
    port::PortChoice chosen;
    std::unique_ptr<port::SharedPort> shared;
    std::once_flag triggersMade;
    std::unique_ptr<port::TriggerSender> sender; // after the port: goes first
    std::atomic<bool> closingFlag{false};
};

} // namespace voltarix_python
