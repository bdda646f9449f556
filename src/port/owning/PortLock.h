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
    // The file the lock is taken on (the port's device node, or a lock file, made when
    // missing), not yet locked; nothing when it cannot be opened: what opens the port then
    // tells why.
    static std::unique_ptr<PortLock> open(const std::string& path, bool createFile);
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Takes the lock, or says false when another process holds it. Never waits.
    bool tryTake();

private:
    explicit PortLock(int fd) : fd(fd) {}
    int fd;
};

} // namespace port
