/*
 * Reaches a parallel port's three registers with the processor's own instructions, after asking
 * the kernel for access to them. The constructor checks the range, installs the fault handler and
 * requests the ports, in that order; reads and writes then go straight to the hardware. A refusal
 * can come from the kernel at opening or from the processor at an access, and both become an Error
 * that points to ppdev as another way.
 */
#include "port/access/DirectPort.h"

#include "port/access/ProcessorPorts.h"
#include "port/basics/Error.h"
#include "port/basics/SettingWords.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/capability.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace port {

namespace {

constexpr unsigned registerCount = 3;

// "0x378 (888)": the hexadecimal address users look up, and the decimal one the kernel's files show.
std::string addressText(unsigned address)
{
    // Just large enough for any 32-bit value: "0xffffffff (4294967295)" is 23 characters and the
    // terminating zero.
    char text[24];
    std::snprintf(text, sizeof text, "0x%x (%u)", address, address);
    return text;
}

bool hasRawIoCapability()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call fills two 32-bit words per set, so the array must have that many
    // elements.
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, caps) != 0)
        return false;
    // The effective set is the one the kernel checks; a capability merely permitted would not
    // count.
    return caps[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO);
}

} // namespace

Error directAccessRefused(std::uint16_t base, int error, bool rawIoCapability)
{
    const std::string refused = "the kernel refused I/O port access at " + addressText(base) + ": ";
    switch (error) {
    case EPERM:
        // With the capability in hand, only a locked-down kernel (or a container's own
        // namespace, whose capabilities the kernel does not count) still says no.
        if (rawIoCapability)
            return Error(ExitCode::NoAccess,
                         refused +
                             "CAP_SYS_RAWIO is not enough here: the kernel is locked down (as under Secure "
                             "Boot) and refuses it even to root, or this runs in a container",
                         "use " + settingText("via", "ppdev") + ", or boot without kernel lockdown");
        return Error(ExitCode::NoAccess, refused + "this process lacks CAP_SYS_RAWIO",
                     "run it as root (sudo), or use " + settingText("via", "ppdev"));
    // requestPorts() itself returns ENOSYS where the processor is not x86.
    case ENOSYS:
    case EINVAL:
        return Error(ExitCode::NoAccess, refused + "this kernel has no I/O port permission support",
                     "use " + settingText("via", "ppdev"));
    default:
        return Error(ExitCode::NoAccess, refused + std::strerror(error),
                     "use " + settingText("via", "ppdev"));
    }
}

DirectPort::DirectPort(std::uint16_t base) : firstPort(base)
{
    // The highest base accepted is 0x10000 - 3 = 0xFFFD, whose registers end at 0xFFFF.
    if (base == 0 || base > 0x10000 - registerCount)
        throw Error(ExitCode::Usage,
                    addressText(base) +
                        " cannot be a port's base address: its three registers must lie from 0x1 to 0xFFFF");
    // Before the first instruction: a refusal must become an error, never a crash.
    installFaultHandler();
    // Zero means granted. The errno comes back as the result, so the capability query, made only
    // after a refusal, cannot overwrite it.
    if (const int error = requestPorts(base, registerCount))
        throw directAccessRefused(base, error, hasRawIoCapability());
}

std::uint8_t DirectPort::read(Register r)
{
    // The same reader that registerReader() hands out, so single reads and watching loops fail
    // alike.
    return DirectRegisterReader{firstPort}.read(r);
}

void DirectRegisterReader::refused(std::uint16_t address)
{
    throw Error(ExitCode::NoAccess,
                "the processor refused to read " + addressText(address) + " although the kernel granted it",
                "use " + settingText("via", "ppdev"));
}

void DirectPort::write(Register r, std::uint8_t value)
{
    // Refused before any output, so the port is left untouched.
    if (r == Register::Status)
        throw Error(ExitCode::Usage, "the status register is input only: it cannot be written",
                    "write data or control");
    const auto address = static_cast<std::uint16_t>(firstPort + offsetOf(r));
    try {
        processorOut(address, value);
    } catch (const InstructionRefused&) {
        // Translated because callers of Port expect port::Error with an exit code.
        throw Error(ExitCode::NoAccess,
                    "the processor refused to write " + addressText(address) +
                        " although the kernel granted it",
                    "use " + settingText("via", "ppdev"));
    }
}

} // namespace port
