#include "port/owning/OwnerServer.h"

#include "port/basics/Error.h"
#include "port/owning/Protocol.h"
#include "port/timing/RealTime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace port {

namespace {

// Answers a client has not read yet; past this it is dropped rather than let grow.
constexpr std::size_t maxUnsent = 64 * 1024;
constexpr std::size_t maxClients = 512;

[[noreturn]] void refuseSocket(const std::string& path, const std::string& why)
{
    throw Error(ExitCode::Failed, "cannot serve the port on " + path + ": " + why,
                "check the folder's owner and rights (ls -ld " + path.substr(0, path.rfind('/')) + ")");
}

int listeningSocket(const std::string& path, std::optional<gid_t> group)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        refuseSocket(path, "the path is too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        refuseSocket(path, std::strerror(errno));
    // A socket left there is stale: its owner let go of the port's lock, which we now hold.
    // Anything else there is someone's file, never ours to remove.
    struct stat left = {};
    if (lstat(path.c_str(), &left) == 0 && !S_ISSOCK(left.st_mode)) {
        ::close(fd);
        refuseSocket(path, "a file that is no socket is in the way");
    }
    ::unlink(path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), group ? 0660 : 0600) != 0 ||
        (group && chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) || listen(fd, 128) != 0) {
        const int error = errno;
        ::close(fd);
        refuseSocket(path, std::strerror(error));
    }
    return fd;
}

// Root, or a member of the port's group, as the kernel vouches for the peer.
bool peerMayUse(int fd, gid_t group)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    if (peer.uid == 0 || peer.gid == group)
        return true;
    std::vector<gid_t> groups(256);
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) != 0)
        return false;
    groups.resize(bytes / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// A request that takes the connection over (subscribe, sequence), told from the others without
// parsing them all twice.
std::optional<Request> takingOverRequest(const std::string& line)
{
    if (line.find("subscribe") == std::string::npos && line.find("sequence") == std::string::npos)
        return std::nullopt;
    try {
        Request request = parseRequest(line);
        if (request.op == Request::Op::Subscribe || request.op == Request::Op::Sequence)
            return request;
    } catch (const Error&) {
        // Refused where it is answered, as any bad line is.
    }
    return std::nullopt;
}

// After a request that came soon after the one before, the next one is looked for awake this
// long before the thread sleeps: a client that asks again at once (a loop of reads, a script's
// writes) finds the thread awake rather than pay for its wake-up, several times the answer's
// own cost on a virtual machine. Bounded, and only while requests come close together: an
// idle owner, or one asked now and then (1,000 times a second), costs no processor for it;
// and the processor is given up to any other thread that wants it meanwhile.
constexpr std::chrono::microseconds awakeAfterRequest{50};
// Requests this close together are a client asking again at once, even with a wake-up between.
constexpr std::chrono::microseconds closeRequests{200};

// A turn of the awake wait that took this long was another thread's: the processor is wanted,
// and the wait goes to sleep rather than compete for it.
constexpr std::chrono::microseconds awakeTurnTaken{20};

// poll() at once until spinUntil, then waiting as timeoutMs says.
int awaitRequests(std::vector<pollfd>& watched, int timeoutMs,
                  std::chrono::steady_clock::time_point spinUntil)
{
    for (auto now = std::chrono::steady_clock::now(); now < spinUntil;) {
        const int ready = poll(watched.data(), watched.size(), 0);
        if (ready != 0)
            return ready;
        sched_yield();
        const auto before = std::exchange(now, std::chrono::steady_clock::now());
        if (now - before > awakeTurnTaken)
            break;
    }
    return poll(watched.data(), watched.size(), timeoutMs);
}

// Where the clients' entries start in what poll() watches: after the stop pipe, the listening
// socket and the answers' wake-up.
constexpr std::size_t firstClient = 3;

// How long poll() may wait: for ever, unless stopping or an answer is to come that no wake-up
// will announce; then it looks again soon.
int pollTimeout(bool stopping, bool answersToCome, int answersReady)
{
    if (stopping)
        return 50;
    return answersToCome && answersReady < 0 ? 2 : -1;
}

void sendOnce(int fd, const std::string& line)
{
    [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

struct OwnerServer::Client
{
    int fd = -1;
    std::string in;  // bytes after the last whole line
    std::string out; // answers not yet taken
    // An answer to come (see Answered::later), and the lines that came after its request. The
    // client is not read meanwhile: what it sends waits in the socket.
    std::function<std::optional<std::string>()> later;
    std::vector<std::string> waiting;
};

OwnerServer::OwnerServer(Settings s) : settings(std::move(s))
{
    listening = listeningSocket(settings.socketPath, settings.group);
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listening);
        refuseSocket(settings.socketPath, std::strerror(errno));
    }
    wakeRead = wake[0];
    wakeWrite = wake[1];
    // The thread leaves the stop signals to the program's own thread, which acts on them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    thread = std::thread([this] {
        becomeAnsweringThread("voltarix-serve");
        serve();
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

OwnerServer::~OwnerServer()
{
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite, "x", 1);
    thread.join();
    if (listening >= 0) {
        ::unlink(settings.socketPath.c_str());
        ::close(listening);
    }
    ::close(wakeRead);
    ::close(wakeWrite);
}

void OwnerServer::log(const std::string& line) const
{
    if (settings.log)
        settings.log(line);
}

void OwnerServer::serve()
{
    std::vector<Client> clients;
    std::vector<pollfd> watched;
    bool stopping = false;
    std::chrono::steady_clock::time_point spinUntil, lastAsked;
    const auto drainDeadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(1); };
    auto drainUntil = drainDeadline();
    while (!stopping || (!clients.empty() && std::chrono::steady_clock::now() < drainUntil)) {
        watched.assign({{wakeRead, static_cast<short>(stopping ? 0 : POLLIN), 0},
                        {listening, static_cast<short>(stopping ? 0 : POLLIN), 0},
                        {settings.answersReady, POLLIN, 0}});
        bool answersToCome = false;
        for (const Client& client : clients) {
            answersToCome = answersToCome || client.later;
            watched.push_back(
                {client.fd,
                 static_cast<short>((client.later ? 0 : POLLIN) | (client.out.empty() ? 0 : POLLOUT)), 0});
        }
        if (awaitRequests(watched, pollTimeout(stopping, answersToCome, settings.answersReady), spinUntil) <
                0 &&
            errno != EINTR)
            break;
        if (watched[2].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(settings.answersReady, &count, sizeof count);
        }
        if (!stopping && watched[0].revents) {
            // No newcomers: they find no socket and wait for the port's lock. Those already
            // here finish what they came for, a second at most.
            stopping = true;
            drainUntil = drainDeadline();
            ::unlink(settings.socketPath.c_str());
            ::close(listening);
            listening = -1;
            continue;
        }
        std::vector<Client> kept;
        bool asked = false;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            const short events = watched[i + firstClient].revents;
            asked = asked || (events & POLLIN);
            const bool alive = (!client.later || settle(client)) &&
                               (!(events & (POLLIN | POLLHUP | POLLERR)) || readFrom(client)) &&
                               (!(events & POLLOUT) || flush(client));
            if (alive)
                kept.push_back(std::move(client));
            else if (client.fd >= 0) // else handed over to the subscriptions
                ::close(client.fd);
        }
        clients = std::move(kept);
        if (asked) {
            const auto now = std::chrono::steady_clock::now();
            spinUntil = now - lastAsked <= closeRequests ? now + awakeAfterRequest : now;
            lastAsked = now;
        }
        if (!stopping && (watched[1].revents & POLLIN) && accept(clients)) {
            // A newcomer says hello at once, and asks right after: both find the thread awake.
            const auto now = std::chrono::steady_clock::now();
            spinUntil = now + awakeAfterRequest;
            lastAsked = now;
        }
    }
    for (const Client& client : clients)
        ::close(client.fd);
}

bool OwnerServer::accept(std::vector<Client>& clients)
{
    bool accepted = false;
    while (true) {
        const int fd = accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return accepted;
        if (settings.group && !peerMayUse(fd, *settings.group)) {
            sendOnce(fd, errorReply(Error(ExitCode::NoAccess,
                                          "the port's owner serves root and the port's group only",
                                          "sudo usermod -aG lp $USER, then log in again")));
            log("refused a client that is neither root nor in the port's group");
            ::close(fd);
            continue;
        }
        if (clients.size() >= maxClients) {
            sendOnce(fd, errorReply(Error(ExitCode::Failed, "the port's owner has too many clients",
                                          "try again in a moment")));
            log("refused a client: " + std::to_string(maxClients) + " are connected already");
            ::close(fd);
            continue;
        }
        clients.push_back(Client{fd, {}, {}, {}, {}});
        accepted = true;
    }
}

// False when the client is gone or must go.
bool OwnerServer::readFrom(Client& client)
{
    char buffer[4096];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false;
    client.in.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t newline; (newline = client.in.find('\n', start)) != std::string::npos;
         start = newline + 1)
        lines.push_back(client.in.substr(start, newline - start));
    client.in.erase(0, start);
    if (client.later)
        client.waiting.insert(client.waiting.end(), lines.begin(), lines.end());
    else if (handOver(client, lines))
        return false;
    if (client.in.size() > maxLineLength) {
        sendOnce(client.fd,
                 client.out + errorReply(Error(ExitCode::Usage,
                                               "request line too long (over " +
                                                   std::to_string(maxLineLength) + " bytes): dropped",
                                               "send one request a line")));
        log("dropped a client whose request line passed " + std::to_string(maxLineLength) + " bytes");
        return false;
    }
    return flush(client);
}

// Answers the lines; true when one subscribed, or handed in a sequence, and the client went
// with it (a subscriber's lines after its request are not read; a sequence's are its own).
// Nothing is handed over while an answer is still to come: it waits with the rest.
bool OwnerServer::handOver(Client& client, std::vector<std::string>& lines)
{
    auto taking = lines.end();
    std::optional<Request> request;
    for (auto line = lines.begin(); line != lines.end() && !request; ++line)
        if ((request = takingOverRequest(*line)))
            taking = line;
    const bool subscribes = request && request->op == Request::Op::Subscribe;
    if (!request || !(subscribes ? bool(settings.subscribe) : bool(settings.sequence))) {
        answerInOrder(client, lines);
        return false;
    }
    answerInOrder(client, std::vector<std::string>(lines.begin(), taking));
    if (client.later) {
        client.waiting.insert(client.waiting.end(), taking, lines.end());
        return false;
    }
    try {
        if (subscribes) {
            settings.subscribe(client.fd, *request, client.out); // kept for the client if refused
        } else {
            std::string received;
            for (auto line = taking + 1; line != lines.end(); ++line)
                received += *line + "\n";
            settings.sequence(client.fd, *request, client.out, received + client.in);
        }
        client.fd = -1;
        return true;
    } catch (const Error& error) {
        log(std::string(subscribes ? "subscription" : "sequence") + " refused: " + error.what());
        client.out += errorReply(error);
    }
    answerInOrder(client, std::vector<std::string>(taking + 1, lines.end()));
    return false;
}

void OwnerServer::answerInOrder(Client& client, const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    Answered answered = settings.answer(lines);
    client.out += answered.replies;
    if (!answered.later)
        return;
    client.later = std::move(answered.later);
    client.waiting.insert(client.waiting.begin(),
                          lines.begin() + static_cast<std::ptrdiff_t>(answered.count) + 1, lines.end());
}

bool OwnerServer::settle(Client& client)
{
    std::optional<std::string> answer = client.later();
    if (!answer)
        return true;
    client.out += *answer;
    client.later = nullptr;
    std::vector<std::string> lines = std::exchange(client.waiting, {});
    if (!lines.empty() && handOver(client, lines))
        return false;
    return flush(client);
}

bool OwnerServer::flush(Client& client)
{
    while (!client.out.empty()) {
        const ssize_t n =
            ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0)
            return false;
        client.out.erase(0, static_cast<std::size_t>(n));
    }
    if (client.out.size() > maxUnsent) {
        log("dropped a client that stopped reading its answers");
        return false;
    }
    return true;
}

} // namespace port
