#pragma once

#include "port/access/ProcessorPorts.h"

#include <cstdint>

namespace platform {

// Asks the operating system for the panel's ports (LPT1: 0x378 to 0x37A). A refusal is
// not reported here: the instructions then fault, and that is reported where the user acts.
void requestPortAccess();

// Byte-wide access to I/O ports: the one seam between the panel and the hardware.
// Both calls throw PrivilegeError when the port may not be touched, having read or
// written nothing.
class PortBus
{
public:
    virtual ~PortBus() = default;
    virtual std::uint8_t read(std::uint16_t port) = 0;
    virtual void write(std::uint16_t port, std::uint8_t value) = 0;
};

// Puts another bus in place of the processor's (a simulated port, for tests);
// nullptr puts the processor's back. The caller keeps ownership.
void installPortBus(PortBus* bus);

namespace detail {
// Null once the processor's instructions can be used straight away; until then, or while
// another bus is installed, the bus to go through.
extern PortBus* detour;

[[noreturn]] void throwPrivilegeError();

// The processor's own instructions, a refusal told in the panel's words. The handler
// costs nothing on the way that works.
inline std::uint8_t processorRead(std::uint16_t port)
{
    try {
        return port::processorIn(port);
    } catch (const port::InstructionRefused&) {
        throwPrivilegeError();
    }
}

inline void processorWrite(std::uint16_t port, std::uint8_t value)
{
    try {
        port::processorOut(port, value);
    } catch (const port::InstructionRefused&) {
        throwPrivilegeError();
    }
}
} // namespace detail

// A port access through the bus in use: the processor's own instructions, inline,
// unless another bus was installed. One test and branch on the way to the instruction.
inline std::uint8_t portRead(std::uint16_t port)
{
    if (PortBus* bus = detail::detour)
        return bus->read(port);
    return detail::processorRead(port);
}

inline void portWrite(std::uint16_t port, std::uint8_t value)
{
    if (PortBus* bus = detail::detour)
        bus->write(port, value);
    else
        detail::processorWrite(port, value);
}

} // namespace platform
