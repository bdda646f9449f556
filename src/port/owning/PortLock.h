#pragma once

#include <memory>
#include <string>

namespace port {

// voltarix's own lock on a port, taken before the kernel's claim so that our processes wait
// for each other here, in user space, and never inside the claim. An flock(): the kernel
// lets it go with the process, however it ends.
class PortLock
{
public:
    // The lock on path (the port's device node, or a lock file, made when missing), or
    // nothing when another process holds it. Never waits. A file that cannot be opened gives
    // nothing either: what opens the port then tells why.
    static std::unique_ptr<PortLock> tryTake(const std::string& path, bool createFile);
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Whether the file could be opened at all (tryTake's "nothing" then means: held).
    static bool canOpen(const std::string& path, bool createFile);

private:
    explicit PortLock(int fd) : fd(fd) {}
    int fd;
};

} // namespace port
