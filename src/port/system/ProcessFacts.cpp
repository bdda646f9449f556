/*
 * Probes what the running process may do to reach a port and collects the answers in one
 * ProcessFacts. gatherProcessFacts() runs the probes in turn, and a failed lookup becomes false,
 * an empty value, a fallback name or an errno. Only the device trials go through SystemFiles and
 * its root; the others ask the real system even when that root is a fixture tree.
 */
#include "port/system/ProcessFacts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace port {

namespace {

// The capability's number is below 32, so its bit lies in the first 32-bit word of each set.
constexpr std::uint32_t rawioBit = 1u << CAP_SYS_RAWIO;

bool hasRawio()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // With a version 3 header the kernel fills two of these structures; a single one would be
    // overrun.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return ((data[0].effective | data[0].permitted) & rawioBit) != 0;
}

std::optional<gid_t> lpGroup()
{
    const group* lp = ::getgrnam("lp");
    return lp ? std::optional(lp->gr_gid) : std::nullopt;
}

bool processInGroup(gid_t gid)
{
    // Tested apart because getgroups() need not include the effective group.
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
    // A list that changed size between the two calls is not searched, and the answer is then
    // false.
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        for (gid_t g : groups)
            if (g == gid)
                return true;
    return false;
}

// Asks the user database about the real uid, not the process about its groups, so it can be true
// before a new login makes processInGroup() true.
bool userListedIn(const char* groupName)
{
    const passwd* user = ::getpwuid(::getuid());
    const group* g = ::getgrnam(groupName);
    if (!user || !g)
        return false;
    // A primary group counts too, though its member list usually leaves such users out.
    if (user->pw_gid == g->gr_gid)
        return true;
    for (char** member = g->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user->pw_name) == 0)
            return true;
    return false;
}

std::optional<int> tryIoperm(std::uint16_t base)
{
#if defined(__x86_64__) || defined(__i386__)
    // Three ports from the base: 0x378 covers 0x378 to 0x37A.
    if (::ioperm(base, 3, 1) != 0)
        return errno;
    ::ioperm(base, 3, 0);
    return 0;
#else
    (void)base;
    return ENOSYS;
#endif
}

std::string thisProgram()
{
    char path[4096];
    // readlink() adds no terminator, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("voltarix-port");
}

bool isExecutable(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

// The panel beside this program, else the first on PATH.
std::string findPanel(const std::string& program)
{
    const auto slash = program.rfind('/');
    if (slash != std::string::npos && isExecutable(program.substr(0, slash + 1) + "voltarix"))
        return program.substr(0, slash + 1) + "voltarix";
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string candidate = std::string(dirs.substr(0, colon)) + "/voltarix";
        if (!candidate.starts_with("/voltarix") && isExecutable(candidate))
            return candidate;
        // After the last entry there is no colon, and the emptied view ends the loop.
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
    return {};
}

// The file capability: version word (with the effective flag), then permitted and
// inheritable masks, little-endian.
bool fileHasRawioEffective(const std::string& path)
{
    unsigned char value[XATTR_CAPS_SZ_3 + 8]{};
    const ssize_t size = ::getxattr(path.c_str(), "security.capability", value, sizeof value);
    // A missing attribute gives -1; anything shorter than the smallest layout lacks the permitted
    // mask read below.
    if (size < static_cast<ssize_t>(XATTR_CAPS_SZ_1))
        return false;
    auto word = [&value](int index) {
        const unsigned char* p = value + 4 * index;
        return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                          static_cast<std::uint32_t>(p[3]) << 24);
    };
    return (word(0) & VFS_CAP_FLAGS_EFFECTIVE) && (word(1) & rawioBit);
}

} // namespace

ProcessFacts gatherProcessFacts(const SystemFiles& files, const std::vector<PortInfo>& ports,
                                std::uint16_t base)
{
    ProcessFacts facts;
    facts.root = ::geteuid() == 0;
    facts.rawio = hasRawio();
    const auto lp = lpGroup();
    facts.inLpGroup = lp && processInGroup(*lp);
    facts.listedInLp = userListedIn("lp");
    for (const PortInfo& port : ports)
        if (!port.device.empty())
            facts.deviceErrors[port.device] = files.openReadWriteError(port.device);
    // Base 0 means no range to try, and iopermError stays empty.
    if (base != 0)
        facts.iopermError = tryIoperm(base);
    facts.program = thisProgram();
    facts.panelProgram = findPanel(facts.program);
    facts.panelHasRawio = !facts.panelProgram.empty() && fileHasRawioEffective(facts.panelProgram);
    return facts;
}

} // namespace port
