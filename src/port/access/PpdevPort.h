#pragma once

#include "port/access/Port.h"

#include <optional>
#include <string>

namespace port {

// A port reached through the kernel's ppdev driver (/dev/parportN): no privilege beyond
// the device file (group lp). The port is claimed, never exclusively, so that a loaded
// printer driver does not stand in the way, and released when the object goes.
class PpdevPort final : public Port
{
public:
    // Throws Error saying which file, why, and the command that fixes it.
    explicit PpdevPort(std::string devicePath);
    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    std::uint8_t read(Register r) override;
    // Control: bits 0-3 and the data direction (bit 5) only; ppdev cannot set the others.
    void write(Register r, std::uint8_t value) override;
    bool controlReadsBack() const override { return false; }
    void yieldToOthers() override;
    std::string_view via() const override { return "ppdev"; }
    RegisterReader registerReader() override { return PpdevRegisterReader{fd, &devicePath}; }

    const std::string& path() const { return devicePath; }

private:
    void claim();
    void control(unsigned long request, void* argument, std::string_view what);
    void writeControl(std::uint8_t value);

    std::string devicePath;
    int fd = -1;
    std::optional<bool> dataLinesInput; // as last set here; unknown until the first control write
};

// Refuses, with Error(Usage) naming them, control bits ppdev cannot set (4, 6 and 7):
// they are never dropped silently.
void requireControlBitsPpdevSets(std::uint8_t value);

} // namespace port
