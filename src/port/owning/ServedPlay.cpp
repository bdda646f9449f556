// A sequence handed to the port's owner to play (see SequenceLines.h), from the client's side.
#include "port/basics/Error.h"
#include "port/owning/SequenceLines.h"
#include "port/owning/ServedPort.h"
#include "port/timing/StopSignals.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace port {

namespace {

// Also the longest a stop request goes unnoticed while the owner is silent.
constexpr int lookEveryMs = 20;

} // namespace

// False means the connection is over, by an orderly close or a real error. Finding nothing to
// read, or being interrupted, is no end: the caller just polls again.
bool ServedPort::receiveNow()
{
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0)
        return false;
    received.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Gives nullopt only when the very first answer is a Usage error; the caller may then play the
// steps another way. It polls instead of using receiveLine, which would block and leave stop
// unasked during a long play.
std::optional<PlayReport> ServedPort::play(const Sequence& sequence, const std::function<bool()>& stop)
{
    Request request;
    request.op = Request::Op::Sequence;
    request.pid = static_cast<long>(getpid());
    request.count = sequence.steps.size();
    request.duration = sequence.end;
    send(requestLine(request));
    for (const std::string& line : stepLines(sequence))
        send(line);
    PlayResultReader reader(sequence);
    bool firstLine = true, stopSent = false;
    for (;;) {
        // One receive can bring several lines or part of one, so each complete line is taken out
        // and the rest waits for more bytes.
        for (auto newline = received.find('\n'); newline != std::string::npos;
             newline = received.find('\n')) {
            const std::string line = received.substr(0, newline);
            received.erase(0, newline + 1);
            bool last = false;
            try {
                last = reader.read(line);
            } catch (const Error& error) {
                if (firstLine && error.code() == ExitCode::Usage)
                    return std::nullopt; // an owner that does not know the request
                throw;
            }
            firstLine = false;
            if (last) {
                PlayReport report = std::move(reader.report());
                // The owner reports only that the play was stopped; which signal did it is known
                // in this process alone.
                if (report.stopped)
                    report.stoppedBy = stopSignal();
                return report;
            }
        }
        // What is left here has no newline, so the limit keeps an endless line from growing the
        // buffer.
        if (received.size() > maxLineLength)
            ownerGone("answered a line too long");
        // A stop is sent once and the loop goes on: the owner still sends its results and the
        // closing line.
        if (!stopSent && stop && stop()) {
            send(stopLine());
            stopSent = true;
        }
        pollfd watched = {fd, POLLIN, 0};
        // An interrupted poll returns below zero and leads straight back to the stop check. A
        // hang-up also wakes poll, and receiveNow then tells it from data.
        if (::poll(&watched, 1, lookEveryMs) > 0 && !receiveNow()) {
            hungUp = true;
            ownerGone("went away during the sequence");
        }
    }
}

// The play gets a connection of its own, closed on return or throw; nullopt also covers an owner
// that is not there.
std::optional<PlayReport> playAtOwner(const std::string& socketPath, const Sequence& sequence,
                                      const std::function<bool()>& stop)
{
    const std::unique_ptr<ServedPort> connection = ServedPort::connect(socketPath);
    if (!connection)
        return std::nullopt;
    return connection->play(sequence, stop);
}

} // namespace port
