/*
 * Carries port accesses to the owning process over a Unix stream socket, one JSON line per request
 * and one per answer. connect opens the socket and must receive a greeting before it hands the
 * object out; after that most calls go through ask, which sends a line and waits for the next one.
 * Answers are matched to requests by order alone, so whoever sends must also read each answer
 * before the next exchange. All reading shares the received buffer, where bytes past the current
 * line wait, and hungUp decides whether a failure is thrown as OwnerGone or as a plain Error.
 */
#include "port/owning/ServedPort.h"

#include "port/basics/Error.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace port {

namespace {

// An owner lets requests in between its own accesses; one that has not answered by then is stuck.
constexpr int answerPatienceSeconds = 5;

// Returns -1 for any failure, so a stale socket file and a missing one look the same to the
// caller.
int connectedSocket(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so one exactly as long as sun_path is refused
    // too.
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
    // These limits make a blocked send or recv fail with EAGAIN, which send and receiveLine report
    // as an owner too slow to answer, not one that is gone.
    const timeval patience = {answerPatienceSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    return fd;
}

// An answer that needs no more than the port's turn comes within tens of microseconds: waited
// for awake that long, it is read as it comes, not after this thread's wake-up (several
// times the answer's own cost on a virtual machine); then asleep. A trigger's answer, which
// comes after its width, is waited for asleep.
constexpr std::chrono::microseconds awakeForAnswer{50};
// Measured over one failed receive and the yield after it: 5 us means nobody else wanted the
// processor, 200 us that another thread ran.
constexpr std::chrono::microseconds awakeTurnTaken{20};

// The owner's answer to a trigger comes once its reset is written: a wait as long as the
// width, and as long again for the trigger before it to end.
constexpr auto triggerPatience = 2 * longestOwnerTimedTrigger + std::chrono::seconds(answerPatienceSeconds);

// Splits a trigger into asking and collecting its answer, so the caller can do other work between
// them or watch the descriptor. It owns the connection, which closes with it.
class OwnerTriggerLine final : public TriggerLine
{
public:
    explicit OwnerTriggerLine(std::unique_ptr<ServedPort> connection) : connection(std::move(connection)) {}
    void ask(std::uint8_t code, std::chrono::nanoseconds width, std::uint8_t reset) override
    {
        connection->sendTrigger(code, width, reset);
    }
    Answer answer() override { return connection->triggerAnswer(); }
    int descriptor() const override { return connection->descriptor(); }

private:
    std::unique_ptr<ServedPort> connection;
};

} // namespace

// Null means nobody serves the socket; an owner that is there but refuses or answers wrongly
// throws instead.
std::unique_ptr<ServedPort> ServedPort::connect(const std::string& socketPath)
{
    const int fd = connectedSocket(socketPath);
    if (fd < 0)
        return nullptr;
    // From here the object owns fd, so each way out below closes it.
    std::unique_ptr<ServedPort> served(new ServedPort(fd, socketPath));
    Reply reply;
    try {
        reply = served->ask(Request{});
    } catch (const Error&) {
        if (served->hungUp)
            return nullptr; // it was closing down: as if it were not there
        throw;
    }
    if (!reply.greeting)
        served->ownerGone("did not say which port it serves");
    served->greeting = *reply.greeting;
    return served;
}

ServedPort::ServedPort(int fd, std::string path) : fd(fd), socketPath(std::move(path)) {}

ServedPort::~ServedPort()
{
    ::close(fd);
}

// Falls back to the socket's path until a greeting with a real pid has come.
std::string ServedPort::ownerText() const
{
    if (greeting.pid <= 0)
        return "the process behind " + socketPath;
    return "PID " + std::to_string(greeting.pid) +
           (greeting.command.empty() ? std::string() : " (" + greeting.command + ")");
}

// Never returns. hungUp must be set before the call, since it picks the type thrown, and callers
// catch OwnerGone apart from other errors.
void ServedPort::ownerGone(const std::string& what)
{
    const std::string message = "the program that owns the port (socket " + socketPath + ") " + what;
    const std::string fix = "run the command again; if it keeps failing, restart voltarix-port serve";
    if (hungUp)
        throw OwnerGone(ExitCode::Failed, message, fix);
    throw Error(ExitCode::Failed, message, fix);
}

// A stream socket may take only part of the line, so the loop goes on from the bytes already sent.
// MSG_NOSIGNAL turns a closed peer into an error here; otherwise SIGPIPE could end the process.
void ServedPort::send(const std::string& line)
{
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            hungUp = errno != EAGAIN;
            ownerGone(hungUp ? "went away" : "did not take the request in time");
        }
        sent += static_cast<std::size_t>(n);
    }
}

// Until awakeUntil it tries without blocking and yields between tries; afterwards it sleeps in
// recv until data or the socket's time limit comes. A time point of zero means asleep from the
// start.
std::string ServedPort::receiveLine(std::chrono::steady_clock::time_point awakeUntil)
{
    while (true) {
        const auto newline = received.find('\n');
        // Looked for before any receive, because an earlier one may have brought this line along
        // with its own.
        if (newline != std::string::npos) {
            std::string line = received.substr(0, newline);
            received.erase(0, newline + 1);
            return line;
        }
        if (received.size() > maxLineLength)
            ownerGone("answered a line too long");
        char buffer[1024];
        const auto before = std::chrono::steady_clock::now();
        const bool awake = before < awakeUntil;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, awake ? MSG_DONTWAIT : 0);
        // While awake, EAGAIN only means nothing yet; the same error from a blocking receive,
        // handled further down, means the time limit ran out.
        if (n < 0 && awake && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            sched_yield();
            // A turn that took long was another thread's: the processor is wanted, sleep.
            if (std::chrono::steady_clock::now() - before > awakeTurnTaken)
                awakeUntil = {};
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            ownerGone("did not answer within " + std::to_string(answerPatienceSeconds) + " s");
        if (n <= 0) {
            hungUp = true;
            ownerGone("went away before it answered");
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

Reply ServedPort::ask(const Request& request)
{
    send(requestLine(request));
    return parseReply(receiveLine(std::chrono::steady_clock::now() + awakeForAnswer));
}

std::uint8_t ServedPort::read(Register r)
{
    Request request;
    request.op = Request::Op::Read;
    request.reg = r;
    const Reply reply = ask(request);
    if (!reply.value)
        ownerGone("answered a read without a value");
    return *reply.value;
}

// Sends all requests in one go, which costs one wait for the owner instead of one per register.
// values needs room for as many entries as registers has, and extra must hold exactly extraAnswers
// request lines. With two registers and one extra, three answers come in and the last is returned
// unparsed.
std::vector<std::string> ServedPort::readInBatch(std::span<const Register> registers,
                                                 std::span<std::uint8_t> values, const std::string& extra,
                                                 std::size_t extraAnswers)
{
    std::string lines;
    for (Register r : registers) {
        Request request;
        request.op = Request::Op::Read;
        request.reg = r;
        lines += requestLine(request);
    }
    send(lines + extra);
    std::vector<std::string> answers;
    // All answers are taken off the socket before any is parsed: a refusal thrown earlier would
    // leave the others behind, to be mistaken for answers to the next request.
    for (std::size_t i = 0; i < registers.size() + extraAnswers; ++i)
        answers.push_back(receiveLine(std::chrono::steady_clock::now() + awakeForAnswer));
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const Reply reply = parseReply(answers[i]);
        if (!reply.value)
            ownerGone("answered a read without a value");
        values[i] = *reply.value;
    }
    answers.erase(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(registers.size()));
    return answers;
}

void ServedPort::readEach(std::span<const Register> registers, std::span<std::uint8_t> values)
{
    readInBatch(registers, values, {}, 0);
}

std::vector<HeldOutput> ServedPort::readEachAndHeld(std::span<const Register> registers,
                                                    std::span<std::uint8_t> values)
{
    Request holds;
    holds.op = Request::Op::Holds;
    // Outside the try, so a failed register read still throws; only a refusal of the holds request
    // is let pass as no holds.
    const std::string answer = readInBatch(registers, values, requestLine(holds), 1).front();
    try {
        return parseReply(answer).held.value_or(std::vector<HeldOutput>{});
    } catch (const OwnerGone&) {
        throw;
    } catch (const Error&) {
        return {};
    }
}

void ServedPort::write(Register r, std::uint8_t value)
{
    Request request;
    request.op = Request::Op::Write;
    request.reg = r;
    request.value = value;
    ask(request);
}

// The masked change travels as one request, since a separate read and write would let another
// client's change slip in between.
std::uint8_t ServedPort::update(Register r, std::uint8_t mask, std::uint8_t bits)
{
    Request request;
    request.op = Request::Op::Update;
    request.reg = r;
    request.mask = mask;
    request.bits = bits;
    const Reply reply = ask(request);
    if (!reply.value)
        ownerGone("answered an update without the value written");
    return *reply.value;
}

// Returns without waiting for the hold to end: the owner gives back its end time and the value
// written.
HeldOutput ServedPort::hold(Register r, std::uint8_t mask, std::uint8_t bits,
                            std::chrono::nanoseconds duration, std::uint8_t* written)
{
    Request request;
    request.op = Request::Op::Hold;
    request.reg = r;
    request.mask = mask;
    request.bits = bits;
    request.duration = duration;
    request.pid = static_cast<long>(getpid());
    const Reply reply = ask(request);
    if (!reply.untilNs || !reply.value)
        ownerGone("answered a hold without its end: it may be too old to time one");
    if (written)
        *written = *reply.value;
    // Bits outside the mask are dropped: mask 0x0F with bits 0xF3 is recorded as 0x03.
    return HeldOutput{r, mask, static_cast<std::uint8_t>(bits & mask), *reply.untilNs, request.pid};
}

// False only when the owner answers NoAccess, whose message becomes the text in playing. Other
// refusals throw, except from an owner without this op, where the sequence goes ahead with no turn
// kept.
bool ServedPort::beginSequence(std::string* playing)
{
    Request request;
    request.op = Request::Op::Play;
    request.pid = static_cast<long>(getpid());
    try {
        ask(request);
    } catch (const OwnerGone&) {
        throw;
    } catch (const Error& error) {
        if (error.code() == ExitCode::Usage)
            return true; // it does not know the op
        if (error.code() != ExitCode::NoAccess)
            throw;
        if (playing)
            *playing = error.what();
        return false;
    }
    return true;
}

// Usage is passed over to match beginSequence, which took such an owner's turn as granted.
void ServedPort::endSequence()
{
    Request request;
    request.op = Request::Op::Played;
    request.pid = static_cast<long>(getpid());
    try {
        ask(request);
    } catch (const Error& error) {
        if (error.code() != ExitCode::Usage)
            throw;
    }
}

void ServedPort::release(Register r, std::uint8_t mask)
{
    Request request;
    request.op = Request::Op::Release;
    request.reg = r;
    request.mask = mask;
    ask(request);
}

std::vector<HeldOutput> ServedPort::held()
{
    Request request;
    request.op = Request::Op::Holds;
    const Reply reply = ask(request);
    return reply.held.value_or(std::vector<HeldOutput>{});
}

// A second connection keeps a trigger's late answer, and the longer time limit set for it, apart
// from this port's ordinary requests.
std::unique_ptr<TriggerLine> ServedPort::triggerLine()
{
    std::unique_ptr<ServedPort> connection = connect(socketPath);
    if (!connection)
        return nullptr;
    return std::make_unique<OwnerTriggerLine>(std::move(connection));
}

// Only sends. Each call must be matched by one triggerAnswer, in the same order, as the answers
// carry nothing here to tell them apart.
void ServedPort::sendTrigger(std::uint8_t code, std::chrono::nanoseconds width, std::uint8_t reset)
{
    Request request;
    request.op = Request::Op::Trigger;
    request.code = code;
    request.duration = width;
    request.reset = reset;
    send(requestLine(request));
}

TriggerLine::Answer ServedPort::triggerAnswer()
{
    // The time limit set at connect would run out during a long width, so it is raised before
    // waiting, and it stays raised on this connection.
    const timeval longer = {std::chrono::duration_cast<std::chrono::seconds>(triggerPatience).count(), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &longer, sizeof longer);
    const Reply reply = parseReply(receiveLine(std::chrono::steady_clock::time_point()));
    if (!reply.widthUs || !reply.delayUs)
        ownerGone("answered a trigger without its width: it may be too old to time one");
    return {*reply.widthUs, *reply.delayUs};
}

} // namespace port
