#pragma once

#include "port/access/ClaimWhileUsed.h"
#include "port/access/Port.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace port {

// How a ppdev port is claimed. A claim made while another device holds the port sleeps
// inside ppdev's one lock, which every ppdev call on the machine waits for, the holder's
// release included: whoever holds the port must never let another claim find it held.
struct PpdevClaim
{
    // Registered alone on the port (PPEXCL): every other claim on it, by a program or a
    // driver, then fails at once instead of sleeping, and the claim is held for good. Asked
    // only where nothing else is registered on the port (the kernel refuses it otherwise);
    // when refused all the same, the port is claimed shared, once waitUntilFree() (where
    // given) has seen nobody hold it: whoever registered first may be claiming it.
    bool alone = true;
    std::function<void()> waitUntilFree;
    // Shared, the claim is let go after this long without an access, and taken again by the
    // next one, first calling refuseIfHeld: it throws when another device holds the port.
    std::chrono::milliseconds idle{10};
    std::function<void()> refuseIfHeld;
};

// A port reached through the kernel's ppdev driver (/dev/parportN): no privilege beyond
// the device file (group lp). Released when the object goes.
class PpdevPort final : public Port
{
public:
    // Throws Error saying which file, why, and the command that fixes it.
    explicit PpdevPort(std::string devicePath, PpdevClaim how = {});
    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    std::uint8_t read(Register r) override;
    // Control: bits 0-3 and the data direction (bit 5) only; ppdev cannot set the others.
    void write(Register r, std::uint8_t value) override;
    bool controlReadsBack() const override { return false; }
    void yieldToOthers() override;
    std::string_view via() const override { return "ppdev"; }
    // Shared, each read takes the claim back where it was let go: through read(), not inlined.
    RegisterReader registerReader() override;
    // Shared, the claim is let go at times, and the interrupts with it.
    int ackInterruptFile() const override { return shared ? -1 : fd; }

    const std::string& path() const { return devicePath; }
    // Registered alone on the port, holding it for good; else shared.
    bool alone() const { return !shared; }
    // Shared: whether the claim is held now.
    bool claimed() const { return !shared || shared->held(); }

private:
    void openDevice();
    bool claimAlone();
    void claim();
    void shareClaim(const PpdevClaim& how);
    template <class Access> decltype(auto) claimedFor(Access&& access);
    void control(unsigned long request, void* argument, std::string_view what);
    void writeControl(std::uint8_t value);

    std::string devicePath;
    int fd = -1;
    std::unique_ptr<ClaimWhileUsed> shared; // null when registered alone
    std::optional<bool> dataLinesInput;     // as last set here; unknown until the first control write
};

// Refuses, with Error(Usage) naming them, control bits ppdev cannot set (4, 6 and 7):
// they are never dropped silently.
void requireControlBitsPpdevSets(std::uint8_t value);

} // namespace port
