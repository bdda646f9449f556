#include "port/owning/Subscription.h"

#include "port/owning/ServedPort.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace port {

namespace {

// The snapshot comes after one turn of the port: an owner that takes longer is stuck.
constexpr auto snapshotPatience = std::chrono::seconds(5);

int connectedSocket(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendWhole(int fd, const std::string& line)
{
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::unique_ptr<Subscription> Subscription::open(const std::string& socketPath, const Request& request)
{
    const int fd = connectedSocket(socketPath);
    if (fd < 0)
        return nullptr;
    // Three heartbeats missed, and a second for a loaded machine, before the owner is called stuck.
    std::unique_ptr<Subscription> subscription(new Subscription(fd, socketPath, 3 * request.heartbeat));
    if (!sendWhole(fd, requestLine(request)))
        return nullptr; // it was closing down: as if it were not there
    std::vector<SubscriptionLine> lines;
    const auto deadline = Clock::now() + snapshotPatience;
    try {
        // A signal cuts a wait short: waited again, to the same deadline.
        while (lines.empty() && Clock::now() < deadline)
            lines = subscription->next(deadline);
    } catch (const OwnerGone&) {
        return nullptr;
    }
    if (lines.empty())
        subscription->fail("did not answer the subscription within 5 s", false);
    if (lines.front().kind != SubscriptionLine::Kind::Snapshot)
        subscription->fail("did not begin the subscription with a snapshot", false);
    subscription->first = lines.front();
    // A change that came with the snapshot is the first next()'s.
    subscription->pending.assign(lines.begin() + 1, lines.end());
    return subscription;
}

Subscription::Subscription(int fd, std::string path, Clock::duration heartbeat)
    : fd(fd), socketPath(std::move(path)), patience(heartbeat + std::chrono::seconds(1)),
      lastLine(Clock::now())
{
}

Subscription::~Subscription()
{
    ::close(fd);
    if (handed >= 0)
        ::close(handed);
}

std::unique_ptr<PortLock> Subscription::takeHandedLock()
{
    return PortLock::adopt(std::exchange(handed, -1));
}

void Subscription::fail(const std::string& what, bool gone) const
{
    const std::string message = "the program that owns the port (socket " + socketPath + ") " + what;
    const std::string fix = "run the command again; if it keeps failing, restart voltarix-port serve";
    if (gone)
        throw OwnerGone(ExitCode::Failed, message, fix);
    throw Error(ExitCode::Failed, message, fix);
}

std::vector<SubscriptionLine> Subscription::next(Clock::time_point deadline)
{
    std::vector<SubscriptionLine> lines = std::move(pending);
    pending.clear();
    takeWholeLines(lines);
    while (lines.empty()) {
        if (closed)
            fail("went away", true);
        const auto stuckAt = lastLine + patience;
        if (!receive(std::min(deadline, stuckAt))) {
            if (closed)
                continue;
            if (Clock::now() >= stuckAt)
                fail("stopped sending, not even heartbeats", false);
            return lines;
        }
        takeWholeLines(lines);
    }
    // What else has come already belongs to the same moment: taken without waiting. The
    // owner's last lines are handed out before its going is.
    while (receive(Clock::now()))
        takeWholeLines(lines);
    return lines;
}

void Subscription::takeWholeLines(std::vector<SubscriptionLine>& lines)
{
    std::size_t from = 0;
    for (auto newline = received.find('\n'); newline != std::string::npos;
         newline = received.find('\n', from)) {
        lines.push_back(parseSubscriptionLine(std::string_view(received).substr(from, newline - from)));
        from = newline + 1;
        lastLine = Clock::now();
    }
    received.erase(0, from);
    if (received.size() > maxLineLength)
        fail("sent a line too long", false);
}

// Read with recvmsg, not recv: a descriptor sent with a line (an ending owner's lock) would
// otherwise be closed by the kernel, and the lock let go with it.
ssize_t Subscription::receiveWithDescriptor(char* buffer, std::size_t size)
{
    iovec bytes = {buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message = {};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return n;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS ||
            part->cmsg_len != CMSG_LEN(sizeof(int)))
            continue;
        int descriptor = -1;
        std::memcpy(&descriptor, CMSG_DATA(part), sizeof descriptor);
        if (handed >= 0)
            ::close(handed);
        handed = descriptor;
    }
    return n;
}

bool Subscription::receive(Clock::time_point deadline)
{
    while (!closed) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // With no time to wait, what has come is taken at once: no poll() before the read,
        // which costs a system call each time a subscriber has read its lines.
        const bool waits = left.count() > 0;
        if (waits) {
            pollfd watched = {fd, POLLIN, 0};
            const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                return false; // a stop request: the caller looks
            if (ready <= 0)
                return false;
        }
        char buffer[16 * 1024];
        const ssize_t n = receiveWithDescriptor(buffer, sizeof buffer);
        if (n < 0 && !waits && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            closed = true;
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

} // namespace port
