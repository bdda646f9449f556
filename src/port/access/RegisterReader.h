#pragma once

#include "port/access/ProcessorPorts.h"
#include "port/basics/Registers.h"

#include <cerrno>
#include <cstdint>
#include <linux/ppdev.h>
#include <string>
#include <sys/ioctl.h>
#include <variant>

namespace port {

class Port;
class SimPort;

// Register reads a sampling loop can inline: a watch flat out asks its port once for one of
// these and then reads through it, with no call through Port per sample. Each one fails as
// the port's own read() does, with the same Error.

// The processor's in instruction at base + the register's offset (access granted already).
struct DirectRegisterReader
{
    std::uint16_t base;

    std::uint8_t read(Register r) const
    {
        const auto address = static_cast<std::uint16_t>(base + offsetOf(r));
        try {
            return processorIn(address);
        } catch (const InstructionRefused&) {
            refused(address);
        }
    }
    [[noreturn]] static void refused(std::uint16_t address);
};

// ppdev's read ioctls on a claimed port's file descriptor.
struct PpdevRegisterReader
{
    int fd;
    const std::string* devicePath; // for the message when a read fails

    std::uint8_t read(Register r) const
    {
        unsigned char value = 0;
        const unsigned long request = r == Register::Data     ? PPRDATA
                                      : r == Register::Status ? PPRSTATUS
                                                              : PPRCONTROL;
        if (ioctl(fd, request, &value) != 0)
            failed(r, errno);
        return value;
    }
    [[noreturn]] void failed(Register r, int error) const;
};

// The simulated port: its read is a file read, called directly rather than through Port.
struct SimRegisterReader
{
    SimPort* port;

    std::uint8_t read(Register r) const;
};

// Any other Port (a test's fake, say): its read(), through the interface.
struct InterfaceRegisterReader
{
    Port* port;

    std::uint8_t read(Register r) const;
};

using RegisterReader =
    std::variant<DirectRegisterReader, PpdevRegisterReader, SimRegisterReader, InterfaceRegisterReader>;

} // namespace port
