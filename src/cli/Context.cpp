#include "cli/Context.h"

#include "port/owning/ServedPort.h"

#include <cstdio>

namespace cli {

std::unique_ptr<port::Port> Context::openPort()
{
    port::OpenedPort opened = openWhole();
    // Kept until the program ends, after the port has been let go.
    heldLock = std::move(opened.lock);
    return std::move(opened.port);
}

port::OpenedPort Context::openWhole()
{
    port::OpenedPort opened = port::openPort(portText, via);
    chosen = opened.choice;
    // Said once, apart from the output: the JSON says "served" itself.
    if (const auto* served = dynamic_cast<const port::ServedPort*>(opened.port.get()); served && !json)
        std::fprintf(stderr, "voltarix-port: %s served by %s\n", chosen.name.c_str(),
                     served->ownerText().c_str());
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
