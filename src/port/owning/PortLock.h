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
    // A lock another process handed over (an owner to its successor), already taken there:
    // the same open file, so taking it again here succeeds while it is still held.
    static std::unique_ptr<PortLock> adopt(int fd);
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Takes the lock, or says false when another process holds it. Never waits.
    bool tryTake();
    // Whether this is a lock on the file at path (the same file, not merely the same name).
    bool isOn(const std::string& path) const;
    // For handing over: still this object's, closed with it.
    int descriptor() const { return fd; }

private:
    explicit PortLock(int fd) : fd(fd) {}
    int fd;
};

} // namespace port
