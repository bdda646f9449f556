#include "cli/Context.h"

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
