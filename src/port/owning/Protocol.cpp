/*
 * Turns requests, replies and subscription lines into one-line JSON text and back, keeping no
 * state between calls. Reading first tries the exact form of the commonest lines, and builds a
 * JSON document only when that fails. A bad request is thrown as a Usage error, while a bad line
 * from the owner is a Failed one, since the asker did nothing wrong there. Errors also cross the
 * socket: errorReply() writes one as a line, and reading that line throws it again at the other
 * end.
 */
#include "port/owning/Protocol.h"

#include "port/owning/PlainLines.h"
#include "port/sequence/Sequence.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace port {

namespace {

using Json = nlohmann::ordered_json;

// Does not return, and the field readers below count on that: they use the field or the optional
// right after the check that calls this.
[[noreturn]] void refuse(const std::string& why)
{
    throw Error(ExitCode::Usage, "bad request: " + why,
                R"(send one JSON object a line, e.g. {"op":"read","register":"data"})");
}

Json objectFrom(std::string_view line, bool request)
{
    // With exceptions turned off, the parser hands back a discarded value for broken text. An
    // array or a bare number parses well, so the kind is checked as well.
    Json json = Json::parse(line.begin(), line.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        if (request)
            refuse("not a JSON object");
        throw Error(ExitCode::Failed, "the port's owner answered something that is not a JSON object",
                    "check that the socket belongs to voltarix-port serve");
    }
    return json;
}

std::uint8_t byteField(const Json& json, const char* name)
{
    const auto field = json.find(name);
    // The library keeps a whole number without a sign as unsigned, so -1 and 1.0 are both refused.
    // The comparison is made in 64 bits before narrowing, or 256 would pass as 0.
    if (field == json.end() || !field->is_number_unsigned() || field->get<std::uint64_t>() > 255)
        refuse(std::string("\"") + name + "\" must be a number from 0 to 255");
    return static_cast<std::uint8_t>(field->get<std::uint64_t>());
}

Register registerField(const Json& json)
{
    const auto field = json.find("register");
    if (field == json.end() || !field->is_string())
        refuse("\"register\" must be \"data\", \"status\" or \"control\"");
    const auto reg = registerNamed(field->get_ref<const std::string&>());
    if (!reg)
        refuse("\"register\" must be \"data\", \"status\" or \"control\"");
    return *reg;
}

Request::Op opField(const Json& json)
{
    const auto field = json.find("op");
    // An op that is absent or no string ends in the same refusal as an unknown name.
    const std::string op = field != json.end() && field->is_string() ? field->get<std::string>() : "";
    if (op == "hello")
        return Request::Op::Hello;
    if (op == "read")
        return Request::Op::Read;
    if (op == "write")
        return Request::Op::Write;
    if (op == "update")
        return Request::Op::Update;
    if (op == "subscribe")
        return Request::Op::Subscribe;
    if (op == "hold")
        return Request::Op::Hold;
    if (op == "release")
        return Request::Op::Release;
    if (op == "holds")
        return Request::Op::Holds;
    if (op == "trigger")
        return Request::Op::Trigger;
    if (op == "play")
        return Request::Op::Play;
    if (op == "played")
        return Request::Op::Played;
    if (op == "sequence")
        return Request::Op::Sequence;
    refuse("\"op\" must be \"hello\", \"read\", \"write\", \"update\", \"subscribe\", \"hold\", "
           "\"release\", \"holds\", \"trigger\", \"play\", \"played\" or \"sequence\"");
}

std::vector<Register> registersField(const Json& json)
{
    const char* const why = "\"registers\" must be a list of \"data\", \"status\" and \"control\", "
                            "e.g. [\"status\"]";
    const auto field = json.find("registers");
    if (field == json.end() || !field->is_array() || field->empty())
        refuse(why);
    std::vector<Register> registers;
    for (const Json& name : *field) {
        const auto reg = name.is_string() ? registerNamed(name.get_ref<const std::string&>()) : std::nullopt;
        if (!reg)
            refuse(why);
        // A register named twice is kept once, at its first place: ["status","data","status"]
        // gives status, then data. An empty list was refused above.
        if (std::find(registers.begin(), registers.end(), *reg) == registers.end())
            registers.push_back(*reg);
    }
    return registers;
}

// Milliseconds, a fraction allowed, within bounds; absent: the fallback (none: refused).
std::chrono::nanoseconds millisecondsField(const Json& json, const char* name, double shortest,
                                           double longest, std::optional<std::chrono::nanoseconds> fallback)
{
    const auto field = json.find(name);
    if (field == json.end() && fallback)
        return *fallback;
    // The kind is tested first, since get<double>() throws on a string. Both bounds are included.
    if (field == json.end() || !field->is_number() || !(field->get<double>() >= shortest) ||
        !(field->get<double>() <= longest)) {
        // A stream writes the bounds briefly, 0.5 rather than the 0.500000 of std::to_string.
        std::ostringstream range;
        range << shortest << " to " << longest;
        refuse(std::string("\"") + name + "\" must be a number of milliseconds from " + range.str());
    }
    return std::chrono::nanoseconds(std::llround(field->get<double>() * 1e6));
}

// Who asked a hold, in its own word; 0 when it did not say.
long pidField(const Json& json)
{
    const auto field = json.find("pid");
    if (field == json.end())
        return 0;
    // The limit is the largest signed 32-bit number, so the cast below keeps the value. A written
    // 0 passes like an absent field; the requests that need a process check for it themselves.
    if (!field->is_number_unsigned() || field->get<std::uint64_t>() > 0x7fffffff)
        refuse("\"pid\" must be a process ID");
    return static_cast<long>(field->get<std::uint64_t>());
}

bool successorField(const Json& json)
{
    const auto field = json.find("successor");
    if (field == json.end())
        return false;
    // Only a JSON boolean counts: 1 or "true" in quotes is refused rather than converted.
    if (!field->is_boolean())
        refuse("\"successor\" must be true or false");
    return field->get<bool>();
}

// Exact in decimal: what the request asked, read back the same.
std::string milliseconds(std::chrono::nanoseconds duration)
{
    const long long ns = duration.count();
    // The fraction is padded to six digits: 1000050 ns leaves 50, which becomes "000050" and so
    // "1.000050"; unpadded it would read as 1.50. The duration must not be negative, as the
    // remainder would carry a sign of its own.
    std::string fraction = std::to_string(ns % 1000000);
    fraction.insert(0, 6 - fraction.size(), '0');
    return std::to_string(ns / 1000000) + "." + fraction;
}

std::string line(const Json& json)
{
    // Bytes that are not valid UTF-8 are replaced, where the default would throw. The indent of -1
    // keeps the document on one line, and a newline inside a string is escaped, so the one added
    // here is the only one.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Declared ahead because the parse functions come before their definitions, which stand in the
// second unnamed namespace below.
Reply replyFrom(const Json& json);
SubscriptionLine subscriptionLineFrom(const Json& json);
[[noreturn]] void notASubscriptionLine();

} // namespace

Request parseRequest(std::string_view text)
{
    // Both readings must agree on any line the first one accepts, as its result is returned
    // unchecked.
    if (auto plain = plainRequest(text))
        return *plain;
    return parseRequestAsJson(text);
}

// Checks just the fields its op uses and returns; other keys in the object are ignored.
Request parseRequestAsJson(std::string_view text)
{
    if (text.size() > maxLineLength)
        refuse("longer than " + std::to_string(maxLineLength) + " bytes");
    const Json json = objectFrom(text, true);
    Request request;
    request.op = opField(json);
    if (request.op == Request::Op::Hello || request.op == Request::Op::Holds)
        return request;
    if (request.op == Request::Op::Subscribe) {
        request.registers = registersField(json);
        // The empty fallback makes the interval compulsory, while the heartbeat may be left out.
        request.interval = millisecondsField(json, "interval", shortestIntervalMs, longestIntervalMs, {});
        request.heartbeat = millisecondsField(json, "heartbeat", shortestHeartbeatMs, longestHeartbeatMs,
                                              Request::defaultHeartbeat);
        request.successor = successorField(json);
        return request;
    }
    if (request.op == Request::Op::Play || request.op == Request::Op::Played) {
        request.pid = pidField(json);
        // pidField() gives 0 for an absent field, so this refuses a request that names no process
        // as well as one that names 0.
        if (request.pid <= 0)
            refuse("\"pid\" must be the process ID of the program that plays");
        return request;
    }
    if (request.op == Request::Op::Sequence) {
        request.pid = pidField(json);
        if (request.pid <= 0)
            refuse("\"pid\" must be the process ID of the program that plays");
        // Only the number of steps is read here; the steps themselves are not part of this line.
        const auto count = json.find("count");
        if (count == json.end() || !count->is_number_unsigned() || count->get<std::uint64_t>() > mostSteps)
            refuse("\"count\" must be the number of steps that follow, at most " + std::to_string(mostSteps));
        request.count = count->get<std::uint64_t>();
        const auto end = json.find("end_ns");
        // Compared as unsigned before it becomes a duration, so a huge number is refused rather
        // than wrapping to a negative one.
        if (end == json.end() || !end->is_number_unsigned() ||
            end->get<std::uint64_t>() > static_cast<std::uint64_t>(longestSequence.count()))
            refuse("\"end_ns\" must be when the sequence is over, in nanoseconds from its start, at most a "
                   "week");
        request.duration = std::chrono::nanoseconds(end->get<std::uint64_t>());
        return request;
    }
    if (request.op == Request::Op::Trigger) {
        request.code = byteField(json, "code");
        request.duration = millisecondsField(json, "width", shortestTriggerMs, longestTriggerMs, {});
        request.reset = json.contains("reset") ? byteField(json, "reset") : 0;
        return request;
    }
    // Read, write, update, hold and release are left at this point, and each of them names a
    // register.
    request.reg = registerField(json);
    if (request.op == Request::Op::Write)
        request.value = byteField(json, "value");
    if (request.op == Request::Op::Update || request.op == Request::Op::Hold) {
        request.mask = byteField(json, "mask");
        request.bits = byteField(json, "bits");
    }
    if (request.op == Request::Op::Release)
        request.mask = byteField(json, "mask");
    if (request.op == Request::Op::Hold) {
        // Refused before the duration is looked at, so the sender learns first that no hold on
        // this register can work.
        if (request.reg == Register::Status)
            refuse("the status register is input only: hold \"data\" or \"control\"");
        request.duration = millisecondsField(json, "duration", shortestHoldMs, longestHoldMs, {});
        request.pid = pidField(json);
    }
    return request;
}

// Written by hand: a served command sends one a port access, and the owner's round trip is
// held against a bare socket echo.
std::string requestLine(const Request& request)
{
    const std::string reg = std::string(",\"register\":\"") + std::string(registerName(request.reg)) + "\"";
    // The order of keys and the lack of spaces are what plainRequest() matches literally. A line
    // written otherwise would still be understood, but through the slower JSON reading.
    switch (request.op) {
    case Request::Op::Hello:
        break;
    case Request::Op::Read:
        return "{\"op\":\"read\"" + reg + "}\n";
    case Request::Op::Write:
        return "{\"op\":\"write\"" + reg + ",\"value\":" + std::to_string(request.value) + "}\n";
    case Request::Op::Update:
        return "{\"op\":\"update\"" + reg + ",\"mask\":" + std::to_string(request.mask) +
               ",\"bits\":" + std::to_string(request.bits) + "}\n";
    case Request::Op::Subscribe: {
        std::string names;
        // The first name gets no comma before it: two registers give "data","status" between the
        // brackets.
        for (Register r : request.registers)
            names += (names.empty() ? "\"" : ",\"") + std::string(registerName(r)) + "\"";
        return "{\"op\":\"subscribe\",\"registers\":[" + names +
               "],\"interval\":" + milliseconds(request.interval) +
               ",\"heartbeat\":" + milliseconds(request.heartbeat) +
               (request.successor ? ",\"successor\":true}\n" : "}\n");
    }
    case Request::Op::Hold:
        // The process is written only when known; left out, it reads back as 0.
        return "{\"op\":\"hold\"" + reg + ",\"mask\":" + std::to_string(request.mask) +
               ",\"bits\":" + std::to_string(request.bits) +
               ",\"duration\":" + milliseconds(request.duration) +
               (request.pid > 0 ? ",\"pid\":" + std::to_string(request.pid) : std::string()) + "}\n";
    case Request::Op::Release:
        return "{\"op\":\"release\"" + reg + ",\"mask\":" + std::to_string(request.mask) + "}\n";
    case Request::Op::Holds:
        return "{\"op\":\"holds\"}\n";
    case Request::Op::Play:
        return "{\"op\":\"play\",\"pid\":" + std::to_string(request.pid) + "}\n";
    case Request::Op::Played:
        return "{\"op\":\"played\",\"pid\":" + std::to_string(request.pid) + "}\n";
    case Request::Op::Sequence:
        return "{\"op\":\"sequence\",\"pid\":" + std::to_string(request.pid) +
               ",\"count\":" + std::to_string(request.count) +
               ",\"end_ns\":" + std::to_string(request.duration.count()) + "}\n";
    case Request::Op::Trigger:
        // The reset is written even when it is 0, because the quick reading takes no trigger
        // without it.
        return "{\"op\":\"trigger\",\"code\":" + std::to_string(request.code) +
               ",\"width\":" + milliseconds(request.duration) +
               ",\"reset\":" + std::to_string(request.reset) + "}\n";
    }
    // Hello leaves the switch to end here, which also gives the function a result after the last
    // case.
    return "{\"op\":\"hello\"}\n";
}

std::string greetingReply(const PortGreeting& greeting)
{
    Json json{{"ok", true},
              {"port", greeting.port},
              {"via", greeting.via},
              {"control_readback", greeting.controlReadsBack},
              {"pid", greeting.pid},
              {"command", greeting.command},
              {"realtime", greeting.realTime}};
    // The plug is sent for the simulated port alone; for others the key is absent, and the reader
    // gets an empty string.
    if (greeting.via == "sim")
        json["plug"] = greeting.plug;
    return line(json);
}

std::string okReply()
{
    return "{\"ok\":true}\n";
}

std::string valueReply(std::uint8_t value)
{
    // std::to_string promotes the byte to an int, so 65 is written as digits and not as a letter.
    // parseReply() matches this exact text up to the number.
    return "{\"ok\":true,\"value\":" + std::to_string(value) + "}\n";
}

std::string errorReply(const Error& error)
{
    // The text is free, so the library does the escaping. An empty fix is sent as null, which
    // replyFrom() turns back into an empty string.
    return line(Json{{"ok", false},
                     {"code", static_cast<int>(error.code())},
                     {"error", error.what()},
                     {"fix", error.fix().empty() ? Json(nullptr) : Json(error.fix())}});
}

std::string holdReply(std::uint8_t value, std::int64_t untilNs)
{
    return "{\"ok\":true,\"value\":" + std::to_string(value) + ",\"until_ns\":" + std::to_string(untilNs) +
           "}\n";
}

std::string triggerReply(std::uint8_t reset, double widthUs, double delayUs)
{
    // Fractions are left to the library, which writes a double so that it reads back as the same
    // one.
    return line(Json{{"ok", true}, {"value", reset}, {"width_us", widthUs}, {"delay_us", delayUs}});
}

std::string heldReply(const std::vector<HeldOutput>& held)
{
    // Made an array from the start: a default Json is null, and with no holds the line would say
    // "held":null, which heldFrom() refuses, instead of an empty list.
    Json list = Json::array();
    for (const HeldOutput& each : held)
        list.push_back(Json{{"register", registerName(each.reg)},
                            {"mask", each.mask},
                            {"bits", each.bits},
                            {"until_ns", each.untilNs},
                            {"by_pid", each.pid}});
    return line(Json{{"ok", true}, {"held", std::move(list)}});
}

// Written by hand: the sampler writes one per change for every subscriber.
std::string snapshotLine(std::int64_t timeNs, const std::vector<RegisterValue>& values)
{
    // Data at 255 and status at 120 give "data":255,"status":120. At least one value is needed, as
    // snapshotFrom() refuses an empty object.
    std::string fields;
    for (const RegisterValue& each : values)
        fields += (fields.empty() ? "\"" : ",\"") + std::string(registerName(each.reg)) +
                  "\":" + std::to_string(each.value);
    return "{\"ok\":true,\"seq\":0,\"time_ns\":" + std::to_string(timeNs) + ",\"values\":{" + fields + "}}\n";
}

// One allocation for the line, the numbers written in place: it is written on the way from a
// change to its subscribers.
std::string changeLine(std::uint64_t seq, std::int64_t timeNs, Register reg, std::uint8_t value,
                       std::uint8_t changed)
{
    std::string line;
    // The two 64-bit numbers take up to 20 characters each and the bytes 3 each; with a
    // seven-letter register name the longest line is 107 characters, so the string does not grow.
    line.reserve(128);
    // Room for the longest 64-bit number, 20 characters with its sign, so to_chars() cannot run
    // out and its error needs no check.
    char digits[24];
    const auto number = [&](auto n) { line.append(digits, std::to_chars(digits, std::end(digits), n).ptr); };
    line += "{\"seq\":";
    number(seq);
    line += ",\"time_ns\":";
    number(timeNs);
    line += ",\"register\":\"";
    line += registerName(reg);
    line += "\",\"value\":";
    number(static_cast<unsigned>(value));
    line += ",\"changed\":";
    number(static_cast<unsigned>(changed));
    line += "}\n";
    return line;
}

std::string heartbeatLine(std::uint64_t seq, std::int64_t timeNs)
{
    // The "heartbeat" key tells this line from a change, which carries a sequence number and a
    // time as well.
    return "{\"heartbeat\":true,\"seq\":" + std::to_string(seq) + ",\"time_ns\":" + std::to_string(timeNs) +
           "}\n";
}

std::string droppedLine(std::uint64_t dropped, std::uint64_t seq)
{
    return "{\"dropped\":" + std::to_string(dropped) + ",\"seq\":" + std::to_string(seq) + "}\n";
}

std::string handoverLine()
{
    return "{\"handover\":true}\n";
}

SubscriptionLine parseSubscriptionLine(std::string_view text)
{
    if (auto plain = plainChangeLine(text))
        return *plain;
    return parseSubscriptionLineAsJson(text);
}

SubscriptionLine parseSubscriptionLineAsJson(std::string_view text)
{
    // Turns the library's own exceptions, such as a field of the wrong type, into an Error. Errors
    // thrown inside, a refusal among them, pass through as they are.
    try {
        return subscriptionLineFrom(objectFrom(text, false));
    } catch (const Json::exception&) {
        notASubscriptionLine();
    }
}

Reply parseReply(std::string_view text)
{
    // The answer to nearly every request, as valueReply() writes it, read without a parser.
    constexpr std::string_view valuePrefix = "{\"ok\":true,\"value\":";
    if (text.starts_with(valuePrefix) && text.ends_with('}')) {
        // What lies between the prefix and the last brace: "120" in {"ok":true,"value":120}. The
        // prefix ends in a colon, so the brace is a further character and the length cannot fall
        // below zero.
        const std::string_view digits = text.substr(valuePrefix.size(), text.size() - valuePrefix.size() - 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A hold's reply starts the same way, but its number is followed by a comma, so the end
        // does not match and the full reading takes over. So it does for 256 or 07, which it then
        // refuses.
        if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty() && value <= 255 &&
            (digits.size() == 1 || digits[0] != '0')) {
            Reply reply;
            reply.value = static_cast<std::uint8_t>(value);
            return reply;
        }
    }
    try {
        return replyFrom(objectFrom(text, false));
    } catch (const Json::exception&) {
        throw Error(ExitCode::Failed, "the port's owner answered fields of the wrong kind",
                    "check that the socket belongs to voltarix-port serve");
    }
}

namespace {

[[noreturn]] void notASubscriptionLine()
{
    throw Error(ExitCode::Failed, "the port's owner sent a subscription line of the wrong kind",
                "check that the socket belongs to voltarix-port serve");
}

// Takes the full unsigned range; callers that need less, a byte or a signed time, narrow it after
// their own check.
std::uint64_t countField(const Json& json, const char* name)
{
    const auto field = json.find(name);
    if (field == json.end() || !field->is_number_unsigned())
        notASubscriptionLine();
    return field->get<std::uint64_t>();
}

std::int64_t timeField(const Json& json)
{
    const std::uint64_t ns = countField(json, "time_ns");
    if (ns > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        notASubscriptionLine();
    return static_cast<std::int64_t>(ns);
}

std::uint8_t subscribedByte(const Json& json, const char* name)
{
    const std::uint64_t value = countField(json, name);
    if (value > 255)
        notASubscriptionLine();
    return static_cast<std::uint8_t>(value);
}

Register subscribedRegister(const std::string& name)
{
    const auto reg = registerNamed(name);
    if (!reg)
        notASubscriptionLine();
    return *reg;
}

SubscriptionLine snapshotFrom(const Json& json)
{
    SubscriptionLine line;
    line.kind = SubscriptionLine::Kind::Snapshot;
    line.seq = countField(json, "seq");
    line.timeNs = timeField(json);
    const auto values = json.find("values");
    if (values == json.end() || !values->is_object() || values->empty())
        notASubscriptionLine();
    // An ordered document keeps the keys as they were written, so the values come out in the order
    // the owner listed them.
    for (const auto& [name, value] : values->items()) {
        const Register reg = subscribedRegister(name);
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255)
            notASubscriptionLine();
        line.values.push_back({reg, static_cast<std::uint8_t>(value.get<std::uint64_t>())});
    }
    return line;
}

SubscriptionLine subscriptionLineFrom(const Json& json)
{
    // Looked at first, as a snapshot also has a sequence number and a time and would otherwise be
    // taken for a change that lacks its register.
    if (json.contains("ok")) {
        // replyFrom() throws both for false and for an "ok" that is no boolean, so the snapshot
        // below is read only when the owner agreed.
        if (!json["ok"].is_boolean() || !json["ok"].get<bool>())
            replyFrom(json); // a refusal: its Error
        return snapshotFrom(json);
    }
    SubscriptionLine line;
    // For this key and for "heartbeat" its presence decides, whatever its value.
    if (json.contains("handover")) {
        line.kind = SubscriptionLine::Kind::Handover;
        return line;
    }
    if (json.contains("dropped")) {
        line.kind = SubscriptionLine::Kind::Dropped;
        line.dropped = countField(json, "dropped");
        line.seq = countField(json, "seq");
        return line;
    }
    line.seq = countField(json, "seq");
    line.timeNs = timeField(json);
    // Returned with the kind a new SubscriptionLine starts with; only a change needs the register
    // and bytes below.
    if (json.contains("heartbeat"))
        return line;
    line.kind = SubscriptionLine::Kind::Change;
    const auto reg = json.find("register");
    if (reg == json.end() || !reg->is_string())
        notASubscriptionLine();
    line.values.push_back({subscribedRegister(reg->get<std::string>()), subscribedByte(json, "value")});
    line.changed = subscribedByte(json, "changed");
    return line;
}

// An integer field of an answer; a float is never cast (1e300 has no integer to be).
std::int64_t integerIn(const Json& json, const char* name)
{
    const auto field = json.find(name);
    // Negative numbers pass too, so a caller with a narrower range must check it.
    if (field == json.end() || !field->is_number_integer())
        throw Error(ExitCode::Failed,
                    std::string("the port's owner answered a \"") + name + "\" that is no integer");
    return field->get<std::int64_t>();
}

std::vector<HeldOutput> heldFrom(const Json& list)
{
    const Error noHold(ExitCode::Failed, "the port's owner answered a held output that is no register's");
    if (!list.is_array())
        throw noHold;
    std::vector<HeldOutput> held;
    for (const Json& each : list) {
        if (!each.is_object())
            throw noHold;
        const auto name = each.find("register");
        const auto reg =
            name != each.end() && name->is_string() ? registerNamed(name->get<std::string>()) : std::nullopt;
        const std::int64_t mask = integerIn(each, "mask"), bits = integerIn(each, "bits");
        // Checked while still signed and 64 bits wide; after the casts, -1 would look like 255.
        // One bad entry refuses the whole list.
        if (!reg || mask < 0 || mask > 255 || bits < 0 || bits > 255)
            throw noHold;
        held.push_back({*reg, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(bits),
                        integerIn(each, "until_ns"), static_cast<long>(integerIn(each, "by_pid"))});
    }
    return held;
}

Reply replyFrom(const Json& json)
{
    const auto ok = json.find("ok");
    if (ok == json.end() || !ok->is_boolean())
        throw Error(ExitCode::Failed, "the port's owner answered without saying whether it worked");
    if (!ok->get<bool>()) {
        const int code = json.value("code", 1);
        // A code of 3 is passed on as it is; 0 or 7 names no exit code accepted here and becomes
        // Failed.
        const ExitCode exit = code >= 1 && code <= 4 ? static_cast<ExitCode>(code) : ExitCode::Failed;
        // Looked up by hand because the fix may be null, on which json.value() with a string
        // default would throw.
        const auto fix = json.find("fix");
        throw Error(exit, json.value("error", std::string("the port's owner refused")),
                    fix != json.end() && fix->is_string() ? fix->get<std::string>() : std::string());
    }
    Reply reply;
    // Each part below is optional: an absent key leaves the reply's field as it started, so one
    // function reads the answers to all requests.
    if (const auto value = json.find("value"); value != json.end()) {
        if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 255)
            throw Error(ExitCode::Failed, "the port's owner answered a value that is no byte");
        reply.value = static_cast<std::uint8_t>(value->get<std::uint64_t>());
    }
    if (json.contains("until_ns"))
        reply.untilNs = integerIn(json, "until_ns");
    if (const auto held = json.find("held"); held != json.end())
        reply.held = heldFrom(*held);
    // Pairs each key with the address of the field it fills, so both times go through the same
    // checks.
    for (const auto& [name, field] :
         {std::pair{"width_us", &reply.widthUs}, std::pair{"delay_us", &reply.delayUs}}) {
        const auto found = json.find(name);
        if (found == json.end())
            continue;
        if (!found->is_number() || !std::isfinite(found->get<double>()) || found->get<double>() < 0)
            throw Error(ExitCode::Failed, std::string("the port's owner answered a \"") + name +
                                              "\" that is no time in microseconds");
        *field = found->get<double>();
    }
    // The "via" key marks the answer to a hello. Other keys that are missing get defaults: an
    // owner that says nothing of the control readback is taken to have it, and one silent on
    // realtime to lack it.
    if (json.contains("via"))
        reply.greeting = PortGreeting{json.value("port", std::string()),    json.value("via", std::string()),
                                      json.value("control_readback", true), json.value("pid", 0L),
                                      json.value("command", std::string()), json.value("plug", std::string()),
                                      json.value("realtime", false)};
    return reply;
}

} // namespace

} // namespace port
