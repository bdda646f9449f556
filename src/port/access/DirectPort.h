#pragma once

#include "port/access/Port.h"
#include "port/basics/Error.h"

#include <cstdint>

namespace port {

// A port reached by the processor's own in/out instructions, at any base address. The
// kernel grants exactly base..base+2 (ioperm), which needs root or CAP_SYS_RAWIO and a
// kernel that allows it; the caller drops those privileges once the port is open.
class DirectPort final : public Port
{
public:
    // Throws Error(NoAccess) saying why the kernel refused, and what to do.
    explicit DirectPort(std::uint16_t base);

    std::uint8_t read(Register r) override;
    void write(Register r, std::uint8_t value) override;
    std::string_view via() const override { return "direct"; }
    RegisterReader registerReader() override { return DirectRegisterReader{firstPort}; }

    std::uint16_t base() const { return firstPort; }

private:
    std::uint16_t firstPort;
};

// What the user is told when the kernel refuses base..base+2 with the given errno, the
// process holding CAP_SYS_RAWIO or not: why, and what to do.
Error directAccessRefused(std::uint16_t base, int error, bool rawIoCapability);

} // namespace port
