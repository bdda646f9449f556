#include "port/mqtt/BridgeCommand.h"

#include "port/basics/Error.h"
#include "port/basics/Values.h"
#include "port/owning/Protocol.h"

#include <algorithm>
#include <string>

namespace port {

namespace {

constexpr std::size_t longestPayload = 256;

Error refused(const std::string& what)
{
    return Error(ExitCode::Usage, what);
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::chrono::nanoseconds holdTime(std::string_view text)
{
    const auto time = parseDuration(text);
    const double ms = std::chrono::duration<double, std::milli>(time).count();
    if (ms < shortestHoldMs || ms > longestHoldMs)
        throw refused("a time from 1us to a week, not " + quoted(text));
    return time;
}

std::string switchWords(const BridgeLine& line)
{
    return quoted(line.payloadOn) + " or " + quoted(line.payloadOff) + " (or ON/OFF, 1/0, true/false)";
}

PortChange switching(const BridgeLine& line, bool on)
{
    return {line.reg, lineMask(line), lineBits(line, on), std::nullopt};
}

PortChange dataValue(std::uint8_t value)
{
    return {Register::Data, 0xFF, value, std::nullopt};
}

// "ON 10s", "10s" (on), "OFF 10s"; for a number "42 10s".
PortChange holding(const BridgeLine& line, std::string_view payload)
{
    const auto space = payload.find_first_of(" \t");
    const std::string_view first = payload.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : trimmed(payload.substr(space));
    if (line.kind == LineKind::Number) {
        if (rest.empty())
            throw refused("hold takes VALUE DURATION, e.g. 42 10s");
        PortChange change = dataValue(parseByte(first));
        change.holdFor = holdTime(rest);
        return change;
    }
    if (rest.empty()) {
        PortChange change = switching(line, true);
        change.holdFor = holdTime(first);
        return change;
    }
    const auto on = switchWord(line, first);
    if (!on)
        throw refused("hold takes DURATION, or " + switchWords(line) + " and a DURATION, e.g. ON 10s");
    PortChange change = switching(line, *on);
    change.holdFor = holdTime(rest);
    return change;
}

PortChange pulsing(const BridgeLine& line, std::string_view payload)
{
    std::chrono::nanoseconds width = line.width;
    if (!payload.empty() && lowered(payload) != "press")
        width = holdTime(payload);
    if (width.count() == 0)
        throw refused("give the pulse's width, e.g. 500ms (or width = in the file)");
    PortChange change = line.kind == LineKind::Trigger ? dataValue(line.code) : switching(line, true);
    change.holdFor = width;
    return change;
}

} // namespace

std::optional<CommandTopic> commandTopicNamed(std::string_view word)
{
    if (word == "set")
        return CommandTopic::Set;
    if (word == "pulse")
        return CommandTopic::Pulse;
    if (word == "hold")
        return CommandTopic::Hold;
    return std::nullopt;
}

std::optional<bool> switchWord(const BridgeLine& line, std::string_view payload)
{
    if (payload == line.payloadOn)
        return true;
    if (payload == line.payloadOff)
        return false;
    const std::string word = lowered(payload);
    if (word == "on" || word == "1" || word == "true")
        return true;
    if (word == "off" || word == "0" || word == "false")
        return false;
    return std::nullopt;
}

PortChange bridgeCommand(const BridgeLine& line, CommandTopic topic, std::string_view raw)
{
    if (raw.size() > longestPayload)
        throw refused("a payload of " + std::to_string(raw.size()) + " bytes: no command is longer than " +
                      std::to_string(longestPayload));
    const std::string_view payload = trimmed(raw);
    const bool switches = line.kind == LineKind::Output;
    switch (topic) {
    case CommandTopic::Set:
        if (switches) {
            const auto on = switchWord(line, payload);
            if (!on)
                throw refused("set takes " + switchWords(line) + ", not " + quoted(payload));
            return switching(line, *on);
        }
        if (line.kind == LineKind::Number)
            return dataValue(parseByte(payload));
        break;
    case CommandTopic::Pulse:
        if (switches || line.kind == LineKind::Pulse || line.kind == LineKind::Trigger)
            return pulsing(line, payload);
        break;
    case CommandTopic::Hold:
        if (switches || line.kind == LineKind::Number)
            return holding(line, payload);
        break;
    }
    static constexpr const char* topics[] = {"set", "pulse", "hold"};
    throw refused(line.name + " takes no " + topics[static_cast<int>(topic)] +
                  (line.kind == LineKind::Input ? ": it is an input" : ""));
}

} // namespace port
