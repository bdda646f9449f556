// The lines a port's owner reads from its socket, from anyone: each is either a request that
// survives being written out and read again unchanged (a subscription and a hold within their
// bounds too),
// or refused with a usage error that tells the client how to ask, and that refusal reaches the
// client as it was (a fix or none). The client's reading of the owner's answers: an answer or
// a port::Error, nothing else; so is the subscriber's reading of a subscription's lines.
// A line read without the JSON parser (PlainLines.h) is read as the JSON parser reads it, and
// is a line this library writes.

#include "port/basics/Error.h"
#include "port/owning/PlainLines.h"
#include "port/owning/Protocol.h"
#include "port/owning/SequenceLines.h"
#include "port/sequence/Sequence.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

// The owner's error line, read back by the client: the same code, words and fix ("" for none).
void checkErrorReachesClient(const port::Error& error)
{
    const std::string written = port::errorReply(error);
    if (written.empty() || written.back() != '\n' ||
        (error.fix().empty() && written.find("\"fix\":null") == std::string::npos))
        std::abort();
    try {
        port::parseReply(std::string_view(written).substr(0, written.size() - 1));
    } catch (const port::Error& back) {
        if (back.code() != error.code() || back.fix() != error.fix())
            std::abort();
        return;
    }
    std::abort();
}

// A subscription the owner takes: registers each once, an interval and heartbeat within bounds.
void checkSubscription(const port::Request& request)
{
    using std::chrono::nanoseconds;
    const auto within = [](nanoseconds duration, double shortestMs, double longestMs) {
        return duration.count() >= std::llround(shortestMs * 1e6) &&
               duration.count() <= std::llround(longestMs * 1e6);
    };
    std::set<port::Register> distinct(request.registers.begin(), request.registers.end());
    if (request.registers.empty() || distinct.size() != request.registers.size() ||
        !within(request.interval, port::shortestIntervalMs, port::longestIntervalMs) ||
        !within(request.heartbeat, port::shortestHeartbeatMs, port::longestHeartbeatMs))
        std::abort();
}

// A hold the owner takes: data or control, for a duration within bounds.
void checkHold(const port::Request& request)
{
    if (request.reg == port::Register::Status || request.pid < 0 ||
        request.duration.count() < std::llround(port::shortestHoldMs * 1e6) ||
        request.duration.count() > std::llround(port::longestHoldMs * 1e6))
        std::abort();
}

bool sameRequest(const port::Request& a, const port::Request& b)
{
    return a.op == b.op && a.reg == b.reg && a.value == b.value && a.mask == b.mask && a.bits == b.bits &&
           a.registers == b.registers && a.interval == b.interval && a.heartbeat == b.heartbeat &&
           a.duration == b.duration && a.pid == b.pid && a.code == b.code && a.reset == b.reset &&
           a.successor == b.successor && a.count == b.count;
}

void checkPlainRequest(std::string_view line)
{
    const std::optional<port::Request> plain = port::plainRequest(line);
    if (!plain)
        return;
    port::Request json;
    try {
        json = port::parseRequestAsJson(line);
    } catch (const port::Error&) {
        std::abort(); // read plainly what JSON refuses
    }
    if (!sameRequest(*plain, json))
        std::abort();
    // Only the lines a client of this library writes: read back, they are written the same.
    if (plain->op != port::Request::Op::Trigger && port::requestLine(*plain) != std::string(line) + "\n")
        std::abort();
}

void checkRequest(std::string_view line)
{
    checkPlainRequest(line);
    port::Request request;
    try {
        request = port::parseRequest(line);
    } catch (const port::Error& error) {
        if (error.code() != port::ExitCode::Usage || error.fix().empty())
            std::abort();
        checkErrorReachesClient(error);
        checkErrorReachesClient(port::Error(error.code(), error.what()));
        return;
    }
    if (line.size() > port::maxLineLength)
        std::abort();
    const std::string written = port::requestLine(request);
    if (written.empty() || written.back() != '\n' || written.size() - 1 > port::maxLineLength)
        std::abort();
    const port::Request again = port::parseRequest(std::string_view(written).substr(0, written.size() - 1));
    const bool hasRegister =
        request.op != port::Request::Op::Hello && request.op != port::Request::Op::Subscribe &&
        request.op != port::Request::Op::Holds && request.op != port::Request::Op::Trigger &&
        request.op != port::Request::Op::Play && request.op != port::Request::Op::Played &&
        request.op != port::Request::Op::Sequence;
    if (again.op != request.op || (hasRegister && again.reg != request.reg) || again.value != request.value ||
        again.mask != request.mask || again.bits != request.bits || again.registers != request.registers ||
        again.interval != request.interval || again.heartbeat != request.heartbeat ||
        again.duration != request.duration || again.pid != request.pid || again.code != request.code ||
        again.reset != request.reset || again.successor != request.successor || again.count != request.count)
        std::abort();
    // A trigger the owner times keeps it from answering others: never longer than the bound.
    if (request.op == port::Request::Op::Trigger && (request.duration < std::chrono::microseconds(1) ||
                                                     request.duration > port::longestOwnerTimedTrigger))
        std::abort();
    if (request.op == port::Request::Op::Subscribe)
        checkSubscription(request);
    if (request.op == port::Request::Op::Hold)
        checkHold(request);
}

void checkReply(std::string_view line)
{
    try {
        port::parseReply(line);
    } catch (const port::Error&) {
    }
}

// A subscriber's reading of what the owner streams: a line read as a value, or a port::Error;
// a change read is what the owner would write for it.
void checkSubscriptionLine(std::string_view line)
{
    if (const auto plain = port::plainChangeLine(line)) {
        port::SubscriptionLine json;
        try {
            json = port::parseSubscriptionLineAsJson(line);
        } catch (const port::Error&) {
            std::abort();
        }
        if (json.kind != plain->kind || json.seq != plain->seq || json.timeNs != plain->timeNs ||
            json.values.size() != 1 || json.values[0].reg != plain->values[0].reg ||
            json.values[0].value != plain->values[0].value || json.changed != plain->changed)
            std::abort();
    }
    port::SubscriptionLine read;
    try {
        read = port::parseSubscriptionLine(line);
    } catch (const port::Error&) {
        return;
    }
    if (read.kind == port::SubscriptionLine::Kind::Change) {
        if (read.values.size() != 1 || read.timeNs < 0)
            std::abort();
        const std::string written =
            port::changeLine(read.seq, read.timeNs, read.values[0].reg, read.values[0].value, read.changed);
        const port::SubscriptionLine again =
            port::parseSubscriptionLine(std::string_view(written).substr(0, written.size() - 1));
        if (again.seq != read.seq || again.timeNs != read.timeNs ||
            again.values[0].value != read.values[0].value || again.values[0].reg != read.values[0].reg ||
            again.changed != read.changed)
            std::abort();
    }
    if (read.kind == port::SubscriptionLine::Kind::Snapshot && read.values.empty())
        std::abort();
}

// A line of steps handed to the owner: refused with a usage error, or steps that the client's
// own lines give back the same, in time order, never status.
void checkStepLine(std::string_view line)
{
    std::vector<port::Step> steps;
    try {
        port::readStepLine(line, 1000, port::longestSequence, steps);
    } catch (const port::Error& error) {
        if (error.code() != port::ExitCode::Usage)
            std::abort();
        return;
    }
    port::Sequence sequence;
    sequence.steps = steps;
    std::vector<port::Step> again;
    for (const std::string& written : port::stepLines(sequence))
        port::readStepLine(std::string_view(written).substr(0, written.size() - 1), 1000,
                           port::longestSequence, again);
    if (again.size() != steps.size())
        std::abort();
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (again[i].at != steps[i].at || again[i].reg != steps[i].reg ||
            steps[i].reg == port::Register::Status || again[i].mask != steps[i].mask ||
            again[i].bits != steps[i].bits || again[i].sincePrevious != steps[i].sincePrevious ||
            (i && steps[i].at < steps[i - 1].at))
            std::abort();
}

// The owner's result lines as the client reads them: read, or a port::Error.
void checkResultLine(std::string_view line)
{
    port::Sequence sequence;
    sequence.steps.resize(3);
    try {
        port::PlayResultReader reader(sequence);
        reader.read(line);
        if (reader.report().achieved.size() > sequence.steps.size())
            std::abort();
    } catch (const port::Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    checkRequest(line);
    checkReply(line);
    checkSubscriptionLine(line);
    checkStepLine(line);
    checkResultLine(line);
    return 0;
}
