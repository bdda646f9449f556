#pragma once

#include "port/access/RegisterReader.h"
#include "port/basics/Registers.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace port {

// A way to ask the program that owns a port for triggers it times on its own clock: the code
// written, held for the width, then the reset, however late the asking process runs. One
// trigger at a time: ask(), then answer() (from another thread, if need be).
class TriggerLine
{
public:
    struct Answer
    {
        double widthUs = 0; // achieved, from the middle of the code's write to the middle of the reset's
        // From the owner's taking the request up (read and parsed) to the code's write: the
        // request's way there is not in it.
        double delayUs = 0;
    };
    virtual ~TriggerLine() = default;
    // Sends the request, without waiting for its answer. Throws Error where it cannot be sent:
    // then nothing was asked.
    virtual void ask(std::uint8_t code, std::chrono::nanoseconds width, std::uint8_t reset) = 0;
    // Waits for the answer to the request asked: once the reset is written.
    virtual Answer answer() = 0;
    // The socket its answers come in on, for a thread to wait on with others.
    virtual int descriptor() const = 0;
};

// The longest trigger an owner times for a client: meanwhile it answers no other request.
inline constexpr std::chrono::milliseconds longestOwnerTimedTrigger{100};

// One parallel port, however it is reached (ppdev, direct instructions, the simulated
// port). Failures throw port::Error with its exit code, having read or written nothing.
class Port
{
public:
    virtual ~Port() = default;
    virtual std::uint8_t read(Register r) = 0;
    // Each register's value into values, in the order asked (values holds as many): one
    // exchange where each access would cost a round trip (a served port), else one read each.
    virtual void readEach(std::span<const Register> registers, std::span<std::uint8_t> values)
    {
        for (std::size_t i = 0; i < registers.size(); ++i)
            values[i] = read(registers[i]);
    }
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
    // Where another program owns the port: a line of its own to that owner, for triggers it
    // times (see TriggerLine); null where this process reaches the port itself.
    virtual std::unique_ptr<TriggerLine> triggerLine() { return nullptr; }
    // Where the port's acknowledge interrupts come to this process (ppdev, the port claimed for
    // good): the device file ppdev counts them on (see AckInterrupts); else -1.
    virtual int ackInterruptFile() const { return -1; }
};

inline std::uint8_t InterfaceRegisterReader::read(Register r) const
{
    return port->read(r);
}

} // namespace port
