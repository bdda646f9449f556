#include "platform/PortBus.h"

#include "platform/Exceptions.h"

namespace platform {

namespace {

// The processor's instructions, used for the first time: the fault handler goes in
// (late, so that it chains to any handler a library installed at start-up), then the
// detour is no longer needed.
class FirstProcessorAccess final : public PortBus
{
public:
    std::uint8_t read(std::uint16_t port) override
    {
        takeTheDirectRoute();
        return detail::processorRead(port);
    }

    void write(std::uint16_t port, std::uint8_t value) override
    {
        takeTheDirectRoute();
        detail::processorWrite(port, value);
    }

private:
    static void takeTheDirectRoute()
    {
        port::installFaultHandler();
        detail::detour = nullptr;
    }
};

FirstProcessorAccess firstAccess;

} // namespace

PortBus* detail::detour = &firstAccess;

void detail::throwPrivilegeError()
{
    throw PrivilegeError();
}

void requestPortAccess()
{
    constexpr std::uint16_t firstPort = 0x378;
    constexpr unsigned portCount = 3;
    (void)port::requestPorts(firstPort, portCount);
}

void installPortBus(PortBus* bus)
{
    if (bus)
        detail::detour = bus;
    else
        detail::detour = port::faultHandlerInstalled() ? nullptr : &firstAccess;
}

} // namespace platform
