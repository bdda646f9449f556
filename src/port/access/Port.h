#pragma once

#include "port/access/RegisterReader.h"
#include "port/basics/Registers.h"

#include <cstdint>
#include <string_view>

namespace port {

// One parallel port, however it is reached (ppdev, direct instructions, the simulated
// port). Failures throw port::Error with its exit code, having read or written nothing.
class Port
{
public:
    virtual ~Port() = default;
    virtual std::uint8_t read(Register r) = 0;
    // The status register is input only: writing it is a usage error.
    virtual void write(Register r, std::uint8_t value) = 0;
    // Sets the bits of mask to those of bits and keeps the others, as one step: where the port
    // is shared through its owner, nobody's write lands between the read and the write.
    // Returns the value written.
    virtual std::uint8_t update(Register r, std::uint8_t mask, std::uint8_t bits)
    {
        const std::uint8_t value = static_cast<std::uint8_t>((read(r) & ~mask) | (bits & mask));
        write(r, value);
        return value;
    }
    // False where the control register cannot be read from the hardware (ppdev): read()
    // then gives the last value written (bits 0-3), and the user must be told so.
    virtual bool controlReadsBack() const { return true; }
    // Where the port is shared by claiming it (ppdev), lets a program waiting for it have it
    // for a moment; a command that holds the port for long calls it between accesses.
    virtual void yieldToOthers() {}
    // "ppdev", "direct" or "sim", as --via and the JSON output name it. A port reached through
    // the program that owns it names the way that program reaches it.
    virtual std::string_view via() const = 0;
    // True where the port is reached through another program that owns it.
    virtual bool served() const { return false; }
    // How a loop that reads this port many times (a watch) reaches its registers: once asked,
    // it reads without a call through this interface per read. Valid while the port lives.
    virtual RegisterReader registerReader() { return InterfaceRegisterReader{this}; }
};

inline std::uint8_t InterfaceRegisterReader::read(Register r) const
{
    return port->read(r);
}

} // namespace port
