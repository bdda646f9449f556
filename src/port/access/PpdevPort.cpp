#include "port/access/PpdevPort.h"

#include "port/basics/Error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace port {

namespace {

std::string hexByte(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

bool processIsIn(gid_t group)
{
    if (getegid() == group)
        return true;
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0 && getgroups(count, groups.data()) == count)
        for (gid_t g : groups)
            if (g == group)
                return true;
    return false;
}

// Whether the user's account lists the group, though this login session may not have it yet.
bool accountIsIn(const group& g)
{
    const passwd* user = getpwuid(getuid());
    if (!user)
        return false;
    for (char** member = g.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user->pw_name) == 0)
            return true;
    return false;
}

// Permission denied: tells apart a missing group, a group not yet in effect, and a device
// file that its group may not use at all.
[[noreturn]] void refusePermission(const std::string& path)
{
    const std::string denied = "cannot open " + path + ": permission denied";
    struct stat node = {};
    const group* owner = stat(path.c_str(), &node) == 0 ? getgrgid(node.st_gid) : nullptr;
    if (!owner || (node.st_mode & S_IRWXG) != (S_IRGRP | S_IWGRP))
        throw Error(ExitCode::NoAccess, denied + " (only its owner may use it)",
                    "sudo chown root:lp " + path + " && sudo chmod 0660 " + path);
    const std::string name = owner->gr_name;
    if (processIsIn(node.st_gid))
        throw Error(ExitCode::NoAccess, denied,
                    "ask your administrator why group " + name + " is not enough");
    if (accountIsIn(*owner))
        throw Error(ExitCode::NoAccess,
                    denied + " (you were added to group " + name + ", but this login session started before)",
                    "log out and in again (or: newgrp " + name + ")");
    throw Error(ExitCode::NoAccess, denied + " (you are not in group " + name + ")",
                "sudo usermod -aG " + name + " $USER, then log in again");
}

[[noreturn]] void refuseOpen(const std::string& path, int error)
{
    switch (error) {
    case ENOENT:
        throw Error(ExitCode::NoAccess,
                    "cannot open " + path + ": no such device file (the ppdev driver is not loaded)",
                    "sudo modprobe ppdev");
    case EACCES:
    case EPERM:
        refusePermission(path);
    case ENXIO:
    case ENODEV:
        throw Error(ExitCode::NoPort, "cannot open " + path + ": no driver behind this device file",
                    "sudo modprobe ppdev");
    case ENOTDIR:
    case EISDIR:
        throw Error(ExitCode::NoPort, path + " is not a parallel port's device file");
    default:
        throw Error(ExitCode::Failed, "cannot open " + path + ": " + std::strerror(error));
    }
}

[[noreturn]] void refuseClaim(const std::string& path, int error)
{
    const std::string cannot = "cannot claim the port of " + path + ": ";
    switch (error) {
    case ENOTTY:
        throw Error(ExitCode::NoPort, path + " is not a parallel port's device file (ppdev)");
    case ENXIO:
    case ENODEV:
        throw Error(ExitCode::NoPort,
                    cannot +
                        "there is no parallel port with this number, or another program has it to itself",
                    "sudo modprobe parport_pc (voltarix-port list shows the ports there are; fuser -v " +
                        path + " names a program holding it)");
    case EBUSY:
        throw Error(ExitCode::NoAccess,
                    cannot + "another driver holds it exclusively (the printer driver lp?)", "sudo rmmod lp");
    default:
        throw Error(ExitCode::Failed, cannot + std::strerror(error));
    }
}

} // namespace

PpdevPort::PpdevPort(std::string path, PpdevClaim how) : devicePath(std::move(path))
{
    openDevice();
    try {
        struct stat node = {};
        if (fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode))
            throw Error(ExitCode::NoPort, devicePath + " is not a parallel port's device file (ppdev)");
        if (how.alone && claimAlone())
            return;
        if (how.alone) {
            // The file remembers PPEXCL once asked: a shared claim needs the file afresh.
            ::close(fd);
            openDevice();
            if (how.waitUntilFree)
                how.waitUntilFree();
        }
        claim();
        shareClaim(how);
        // Shared, the claim is let go until the first access: an owner nobody asks anything
        // of (a serve beside lp) must not hold it, and its idle watch starts only then.
        shared->letGo();
    } catch (...) {
        ::close(fd);
        throw;
    }
}

PpdevPort::~PpdevPort()
{
    if (shared)
        shared.reset(); // lets the claim go where it holds it
    else
        ioctl(fd, PPRELEASE);
    ::close(fd);
}

void PpdevPort::openDevice()
{
    // O_NONBLOCK: opening whatever else a user names (a serial line) must not hang.
    fd = ::open(devicePath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        refuseOpen(devicePath, errno);
}

// Registers alone, then claims: nobody else registered means nobody holds the port, so
// this claim never sleeps. False when the kernel refuses the registration (ENXIO: another
// device registered first, or no such port, which the shared claim then says).
bool PpdevPort::claimAlone()
{
    if (ioctl(fd, PPEXCL) != 0)
        refuseClaim(devicePath, errno);
    if (ioctl(fd, PPCLAIM) == 0)
        return true;
    if (errno == ENXIO)
        return false;
    refuseClaim(devicePath, errno);
}

void PpdevPort::claim()
{
    // Never interrupted: a claim cut short while the holder lets go can hang the kernel.
    // Whoever claims has made sure, in user space, that nobody held the port.
    int result;
    do
        result = ioctl(fd, PPCLAIM);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        refuseClaim(devicePath, errno);
}

void PpdevPort::shareClaim(const PpdevClaim& how)
{
    ClaimWhileUsed::Actions actions;
    actions.claim = [this, refuseIfHeld = how.refuseIfHeld] {
        if (refuseIfHeld)
            refuseIfHeld();
        claim();
    };
    actions.release = [this] { ioctl(fd, PPRELEASE); };
    shared = std::make_unique<ClaimWhileUsed>(std::move(actions), how.idle);
}

template <class Access> decltype(auto) PpdevPort::claimedFor(Access&& access)
{
    if (!shared)
        return access();
    return shared->use(std::forward<Access>(access));
}

RegisterReader PpdevPort::registerReader()
{
    if (shared)
        return InterfaceRegisterReader{this};
    return PpdevRegisterReader{fd, &devicePath};
}

void PpdevPort::control(unsigned long request, void* argument, std::string_view what)
{
    if (ioctl(fd, request, argument) != 0)
        throw Error(ExitCode::Failed,
                    "cannot " + std::string(what) + " through " + devicePath + ": " + std::strerror(errno));
}

std::uint8_t PpdevPort::read(Register r)
{
    return claimedFor([&] { return PpdevRegisterReader{fd, &devicePath}.read(r); });
}

void PpdevRegisterReader::failed(Register r, int error) const
{
    throw Error(ExitCode::Failed, "cannot read the " + std::string(registerName(r)) + " register through " +
                                      *devicePath + ": " + std::strerror(error));
}

void PpdevPort::write(Register r, std::uint8_t value)
{
    switch (r) {
    case Register::Data:
        claimedFor([&] { control(PPWDATA, &value, "write the data register"); });
        break;
    case Register::Status:
        throw Error(ExitCode::Usage, "the status register is input only: it cannot be written",
                    "write data or control");
    case Register::Control:
        requireControlBitsPpdevSets(value);
        claimedFor([&] { writeControl(value); });
        break;
    }
}

void requireControlBitsPpdevSets(std::uint8_t value)
{
    constexpr std::uint8_t settable = 0x2F; // the four lines, and the data direction
    if (value & ~settable)
        throw Error(ExitCode::Usage,
                    "ppdev can set control bits 0-3 and 5 only; " + hexByte(value) + " also sets " +
                        hexByte(static_cast<std::uint8_t>(value & ~settable)) +
                        " (bit 4 enables the interrupt, bits 6 and 7 carry nothing)",
                    "write only bits 0-3 and 5, or use --via direct");
}

void PpdevPort::writeControl(std::uint8_t value)
{
    constexpr std::uint8_t lines = 0x0F, dataDirection = 0x20;
    const bool input = value & dataDirection;
    if (dataLinesInput != input) {
        int reverse = input ? 1 : 0;
        control(PPDATADIR, &reverse, input ? "set the data lines to input" : "set the data lines to output");
        dataLinesInput = input;
    }
    unsigned char bits = value & lines;
    control(PPWCONTROL, &bits, "write the control register");
}

// Never PPYIELD: handing the port over and claiming it back inside the kernel sleeps in
// ppdev's one lock while the other program holds the port. Registered alone, there is
// nobody to yield to.
void PpdevPort::yieldToOthers()
{
    if (shared)
        shared->letGo();
}

} // namespace port
