#pragma once

#include "port/access/Port.h"

#include <array>
#include <cstdint>
#include <string>

namespace port {

// The built-in simulated port, with a loopback plug in it: its status inputs follow the
// data outputs through loopbackWires(). Its registers live in a small file (data, status,
// control: three bytes), so that one program's write is the next one's read. For people
// without the hardware, and for tests, scripts' own included.
//
// Faults, for tests: VOLTARIX_SIM_BROKEN lists input pins whose wire is cut (they float
// high), by number or name ("13,Busy"); VOLTARIX_SIM_SHORTED lists pairs of data pins
// soldered together ("2:3"), which then both show the lower of their two levels.
class SimPort final : public Port
{
public:
    // Throws Error(Usage) for a fault list it cannot read, Error(Failed) for a file it may not use.
    SimPort();
    ~SimPort() override;
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    std::uint8_t read(Register r) override;
    void write(Register r, std::uint8_t value) override;
    std::string_view via() const override { return "sim"; }
    RegisterReader registerReader() override { return SimRegisterReader{this}; }

    const std::string& path() const { return filePath; }
    // Where the registers live: $XDG_RUNTIME_DIR/voltarix-sim, else
    // /tmp/voltarix-$UID/sim-registers ($TMPDIR in place of /tmp when set; the folder made,
    // private, when missing). Never where an owner of the simulated port puts its socket.
    static std::string registersFile();

    // The plug's faults in words ("pin 13 cut, pins 2 and 3 shorted"; "intact"): this port's,
    // and those the environment asks for, so that a command served by another process's
    // simulated port can tell whether that port has the plug it means to use.
    std::string plugFaults() const;
    static std::string plugFaultsFromEnvironment();

    // The value the port shows at rest, before anything was written.
    static constexpr std::uint8_t controlAtRest = 0x0C;

private:
    struct Outputs
    {
        std::uint8_t data;
        std::uint8_t control;
    };
    Outputs outputs() const;
    std::uint8_t dataLines(Outputs out) const;
    std::uint8_t status(Outputs out) const;

    std::string filePath;
    int fd = -1;
    std::uint8_t brokenInputs = 0;           // status bits whose wire is cut
    std::array<std::uint8_t, 8> shortedTo{}; // per data bit: the mask of the bits it is soldered to
};

} // namespace port
