#include "port/owning/ServedSequences.h"

#include "port/basics/Error.h"
#include "port/owning/SequenceLines.h"
#include "port/owning/TimingWarnings.h"
#include "port/timing/RealTime.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace port {

namespace {

using Clock = std::chrono::steady_clock;

// How long a client may take to send its next line of steps, or to take in the answer.
constexpr std::chrono::seconds patience{5};
// How often a playing sequence looks whether its client stopped it: a clock read otherwise.
constexpr std::chrono::milliseconds lookEvery{1};

// The client's side of one connection, read and written by the sequence's thread alone.
class Connection
{
public:
    Connection(int fd, std::string received) : fd(fd), in(std::move(received)) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The next whole line; nullopt when the client went away, sent nothing in time, or stop.
    std::optional<std::string> line(const std::atomic<bool>& stop)
    {
        for (auto until = Clock::now() + patience;;) {
            if (auto whole = takeLine())
                return whole;
            if (in.size() > maxLineLength || stop || Clock::now() >= until || !wait(100) || !receive())
                return std::nullopt;
        }
    }
    // Without waiting: true when the client asked to stop or went away.
    bool stopAsked()
    {
        pollfd watched = {fd, POLLIN, 0};
        if (::poll(&watched, 1, 0) <= 0)
            return false;
        if (!receive())
            return true;
        while (auto whole = takeLine())
            if (isStopLine(*whole))
                return true;
        return in.size() > maxLineLength;
    }
    bool send(const std::string& text)
    {
        for (std::size_t sent = 0; sent < text.size();) {
            pollfd watched = {fd, POLLOUT, 0};
            if (::poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) <= 0)
                return false;
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    std::optional<std::string> takeLine()
    {
        const auto newline = in.find('\n');
        if (newline == std::string::npos)
            return std::nullopt;
        std::string whole = in.substr(0, newline);
        in.erase(0, newline + 1);
        return whole;
    }
    bool wait(int ms)
    {
        pollfd watched = {fd, POLLIN, 0};
        return ::poll(&watched, 1, ms) >= 0;
    }
    // False once the client has gone.
    bool receive()
    {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if (n == 0)
            return false;
        in.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd;
    std::string in;
};

// The steps the request announced, line after line. Throws Error(Usage) for a bad line, and
// Error(Failed) where the client did not send them all.
Sequence stepsOf(Connection& client, const Request& request, const std::atomic<bool>& stop)
{
    Sequence sequence;
    sequence.end = request.duration;
    sequence.steps.reserve(request.count);
    while (sequence.steps.size() < request.count) {
        const auto line = client.line(stop);
        if (!line)
            throw Error(ExitCode::Failed, "the client sent " + std::to_string(sequence.steps.size()) +
                                              " of " + std::to_string(request.count) +
                                              " steps, then nothing");
        readStepLine(*line, request.count, request.duration, sequence.steps);
    }
    return sequence;
}

} // namespace

struct ServedSequences::Running
{
    std::thread thread;
    std::atomic<bool> ended{false};
};

ServedSequences::ServedSequences(Ways w) : ways(std::move(w)) {}

ServedSequences::~ServedSequences()
{
    stopping = true;
    std::lock_guard<std::mutex> lock(mutex);
    for (Running& each : running)
        each.thread.join();
}

void ServedSequences::reapEnded()
{
    for (auto each = running.begin(); each != running.end();) {
        if (!each->ended) {
            ++each;
            continue;
        }
        each->thread.join();
        each = running.erase(each);
    }
}

void ServedSequences::adopt(int fd, const Request& request, std::string unsent, std::string received)
{
    std::lock_guard<std::mutex> lock(mutex);
    reapEnded();
    Running& started = running.emplace_back();
    started.thread = std::thread(
        [this, fd, request, unsent = std::move(unsent), received = std::move(received), &started]() mutable {
            becomeOrdinaryThread("voltarix-steps"); // times them, under real time only while it plays
            serve(fd, request, unsent, std::move(received));
            started.ended = true;
        });
}

void ServedSequences::serve(int fd, const Request& request, const std::string& unsent, std::string received)
{
    Connection client(fd, std::move(received));
    if (!unsent.empty() && !client.send(unsent))
        return;
    const long pid = request.pid;
    bool tookTurn = false;
    try {
        const Sequence sequence = stepsOf(client, request, stopping);
        if (!ways.holds(pid)) {
            std::string playing;
            if (!ways.take(pid, &playing))
                throw Error(ExitCode::NoAccess, playing, "wait for it to end, or queue this one behind it");
            tookTurn = true;
        }
        // Where the owner may have it, as pulse and play have it in a process of their own.
        const RealTimeScope realTime;
        auto nextLook = Clock::now();
        const PlayReport report = ways.play(sequence, [&] {
            if (stopping)
                return true;
            const auto now = Clock::now();
            if (now < nextLook)
                return false;
            nextLook = now + lookEvery;
            return client.stopAsked();
        });
        if (tookTurn)
            ways.end(pid);
        tookTurn = false;
        if (const auto late = stepsWarning(report, realTime.scheduling()); late && ways.log)
            ways.log("client sequence late: " + *late);
        for (const std::string& line : resultLines(report))
            if (!client.send(line))
                return;
    } catch (const std::exception& error) {
        if (tookTurn)
            ways.end(pid);
        const auto* known = dynamic_cast<const Error*>(&error);
        if (ways.log)
            ways.log(std::string("client's sequence refused: ") + error.what());
        client.send(errorReply(known ? *known : Error(ExitCode::Failed, error.what())));
    }
}

} // namespace port
