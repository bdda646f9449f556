#include "port/access/Privileges.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace port {

namespace {

// A whole decimal id from the environment, or -1.
long idFromEnvironment(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long id = std::strtol(text, &end, 10);
    return (errno || *end || id < 0) ? -1 : id;
}

[[noreturn]] void fail(const char* step)
{
    std::fprintf(stderr, "%s: cannot give up root privileges (%s: %s)\n", program_invocation_short_name, step,
                 std::strerror(errno));
    std::_Exit(1);
}

void becomeInvokingUser(bool keepCapabilities)
{
    const long uid = idFromEnvironment("SUDO_UID");
    const long gid = idFromEnvironment("SUDO_GID");
    if (getuid() != 0 || uid <= 0 || gid < 0)
        return;
    if (setgroups(0, nullptr) != 0)
        fail("setgroups");
    if (setresgid(static_cast<gid_t>(gid), static_cast<gid_t>(gid), static_cast<gid_t>(gid)) != 0)
        fail("setresgid");
    // Kept across the switch only to be narrowed to the one kept at once (dropCapabilities).
    if (keepCapabilities)
        prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0);
    if (setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) != 0)
        fail("setresuid");
    prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
}

// Every capability given up, but CAP_SYS_NICE and CAP_IPC_LOCK (memory kept in RAM) where
// keepNice.
void dropCapabilities(bool keepNice)
{
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct kept[_LINUX_CAPABILITY_U32S_3] = {};
    if (keepNice)
        kept[0].effective = kept[0].permitted = (1u << CAP_SYS_NICE) | (1u << CAP_IPC_LOCK);
    if (syscall(SYS_capset, &header, kept) != 0)
        fail("capset");
}

// A limit raised to at least wanted, where the privileges allow: without CAP_SYS_NICE and
// CAP_IPC_LOCK, the limits are what lets a thread started later take real time and lock memory.
void keepAtLeast(__rlimit_resource_t resource, rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur >= wanted) // RLIM_INFINITY is the largest
        return;
    limit.rlim_cur = wanted;
    limit.rlim_max = std::max(limit.rlim_max, wanted);
    setrlimit(resource, &limit); // refused without CAP_SYS_RESOURCE: then real time was never ours
}

// Real time within reach of the timing threads started later: RLIMIT_RTPRIO raised where
// CAP_SYS_RESOURCE allows it. True where it does not and CAP_SYS_NICE (with CAP_IPC_LOCK) must
// be kept instead (root in a container without CAP_SYS_RESOURCE).
bool keepRealTime()
{
    keepAtLeast(RLIMIT_MEMLOCK, rlim_t{256} << 20);
    keepAtLeast(RLIMIT_RTPRIO, timingPriority);
    keepAtLeast(RLIMIT_NICE, static_cast<rlim_t>(20 - answeringNice));
    rlimit limit{};
    return getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur < timingPriority &&
           holdsCapability(CAP_SYS_NICE);
}

} // namespace

bool holdsCapability(unsigned capability)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, sets) == 0 &&
           (sets[capability / 32].effective >> (capability % 32)) & 1;
}

void dropPrivileges(RealTimeAfterwards afterwards)
{
    const bool keepNice = afterwards == RealTimeAfterwards::Kept && keepRealTime();
    becomeInvokingUser(keepNice);
    dropCapabilities(keepNice);
}

} // namespace port
