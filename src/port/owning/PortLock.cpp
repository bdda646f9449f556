/*
 * Wraps an open descriptor that the object owns: open() and adopt() only make the object,
 * tryTake() asks for the lock, and the destructor closes the descriptor.
 */
#include "port/owning/PortLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port {

namespace {

int openForLock(const std::string& path, bool createFile)
{
    // O_NONBLOCK: a device node must not hang the open; O_NOFOLLOW: a lock file of ours is no link.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (createFile ? O_CREAT | O_NOFOLLOW : 0);
    // The mode matters only when O_CREAT makes the file.
    return ::open(path.c_str(), flags, 0600);
}

} // namespace

std::unique_ptr<PortLock> PortLock::open(const std::string& path, bool createFile)
{
    const int fd = openForLock(path, createFile);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<PortLock>(new PortLock(fd));
}

std::unique_ptr<PortLock> PortLock::adopt(int fd)
{
    return fd < 0 ? nullptr : std::unique_ptr<PortLock>(new PortLock(fd));
}

bool PortLock::isOn(const std::string& path) const
{
    // Compares device and inode, so a file removed and made anew under the same path does not
    // match; a failed stat counts as no match.
    struct stat held = {}, named = {};
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool PortLock::tryTake()
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

PortLock::~PortLock()
{
    ::close(fd);
}

} // namespace port
