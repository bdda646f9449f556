#include "cli/Context.h"

#include "port/owning/OpenPort.h"

namespace cli {

std::unique_ptr<port::Port> Context::openPort()
{
    port::OpenedPort opened = port::openPort(portText, via);
    chosen = opened.choice;
    return std::move(opened.port);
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
