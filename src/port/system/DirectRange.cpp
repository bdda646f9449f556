/*
 * Decides, before any direct access, whether the three addresses from a base may be touched. The
 * holder that /proc/ioports shows is weighed first, and where it names no one the ports that
 * discoverPorts() finds are asked as well. checkDirectRange() turns the verdict into an exception,
 * a warning line or nothing.
 */
#include "port/system/DirectRange.h"

#include "port/basics/Error.h"
#include "port/system/Discovery.h"
#include "port/system/IoPorts.h"

#include <algorithm>

namespace port {

namespace {

std::uint16_t lastOf(std::uint16_t base)
{
    // Stops at the top of the 16-bit space instead of wrapping: 0xfffd gives 0xffff, and so does
    // 0xfffe.
    return base > 0xfffd ? 0xffff : static_cast<std::uint16_t>(base + 2);
}

// A port the other kernel files know at this base. They stay readable when /proc/ioports
// hides its addresses (readers without CAP_SYS_ADMIN).
bool knownPortAt(const SystemFiles& files, std::uint16_t base)
{
    const std::vector<PortInfo> ports = discoverPorts(files);
    return std::any_of(ports.begin(), ports.end(), [base](const PortInfo& p) { return p.base == base; });
}

} // namespace

DirectRangeVerdict judgeDirectRange(const SystemFiles& files, std::uint16_t base)
{
    const RangeHolder holder = holderOf(files, base, lastOf(base));
    const std::string range = hexRange(base);
    switch (holder.holder) {
    case Holder::OtherDevice:
        // Another device's claim is final: the discovered ports are not asked, so a listing there
        // cannot overrule it.
        return {DirectRangeVerdict::Refused,
                hexAddress(holder.address) + " belongs to " + holder.name + ": refusing direct I/O there",
                "give the address of a parallel port; `voltarix-port list` shows them"};
    case Holder::Parport:
        return {DirectRangeVerdict::Parport, {}, {}};
    case Holder::Nobody:
        // A card or firmware port that no driver has taken claims nothing in /proc/ioports, but
        // discovery may still know it.
        if (knownPortAt(files, base))
            return {DirectRangeVerdict::Parport, {}, {}};
        return {DirectRangeVerdict::Unclaimed,
                "nothing in /proc/ioports claims " + range + ": is there a port there?",
                {}};
    case Holder::Hidden:
    case Holder::Unreadable:
        break;
    }
    if (knownPortAt(files, base))
        return {DirectRangeVerdict::Parport, {}, {}};
    const std::string why = holder.holder == Holder::Hidden
                                ? "the kernel hides the addresses in /proc/ioports"
                                : "/proc/ioports cannot be read";
    return {DirectRangeVerdict::CannotTell,
            "cannot tell whether another device uses " + range + " (" + why + "): is there a port there?",
            {}};
}

std::optional<std::string> checkDirectRange(const SystemFiles& files, std::uint16_t base)
{
    const DirectRangeVerdict verdict = judgeDirectRange(files, base);
    if (verdict.kind == DirectRangeVerdict::Refused)
        throw Error(ExitCode::Usage, verdict.message, verdict.fix);
    if (verdict.kind == DirectRangeVerdict::Parport)
        return std::nullopt;
    // Unclaimed and CannotTell are left here, and both carry a warning but let the access go on.
    return verdict.message;
}

} // namespace port
