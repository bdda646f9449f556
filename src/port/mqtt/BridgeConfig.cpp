#include "port/mqtt/BridgeConfig.h"

#include "port/basics/Error.h"
#include "port/basics/Values.h"
#include "port/owning/Protocol.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace port {

namespace {

// A file longer than this is no configuration a person wrote.
constexpr std::size_t longestFile = 1 << 20;

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(" \t,", at);
        if (start == std::string_view::npos)
            break;
        const auto end = std::min(text.find_first_of(" \t,", start), text.size());
        out.push_back(text.substr(start, end - start));
        at = end;
    }
    return out;
}

// A name that goes into topics and entity ids as it is.
bool goodName(std::string_view name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// A topic prefix: no wildcards, no empty level, no leading or trailing slash.
bool goodPrefix(std::string_view prefix)
{
    if (prefix.empty() || prefix.size() > 200 || prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string_view::npos)
        return false;
    return std::none_of(prefix.begin(), prefix.end(), [](char c) {
        return c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// Topics, names and payloads go to the broker, which takes UTF-8 only.
bool validUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        if (length == 2 && c < 0xC2) // overlong
            return false;
        i += length;
    }
    return true;
}

class Parser
{
public:
    Parser(std::string fileName) : file(std::move(fileName)) {}

    BridgeConfig parse(std::string_view text)
    {
        if (text.size() > longestFile)
            fail(0, "the file is longer than 1 MiB: no bridge's configuration is");
        int number = 0;
        std::size_t at = 0;
        while (at <= text.size()) {
            const auto end = std::min(text.find('\n', at), text.size());
            ++number;
            takeLine(number, trimmed(text.substr(at, end - at)));
            at = end + 1;
        }
        finishSection();
        if (config.lines.empty())
            fail(0, "names no line: add a section such as [output relay] with pin = D0");
        if (config.deviceName.empty())
            config.deviceName = config.prefix;
        return std::move(config);
    }

private:
    [[noreturn]] void fail(int number, const std::string& what) const
    {
        throw Error(ExitCode::Usage, file + (number > 0 ? ":" + std::to_string(number) : "") + ": " + what,
                    "see docs/mqtt.md for the file's sections and keys");
    }

    void takeLine(int number, std::string_view line)
    {
        if (line.empty() || line.front() == '#' || line.front() == ';')
            return;
        if (line.find('\0') != std::string_view::npos)
            fail(number, "holds a NUL byte: this is no text file");
        if (!validUtf8(line))
            fail(number, "is not UTF-8 text: the broker takes names and payloads in UTF-8 only");
        if (line.front() == '[') {
            if (line.back() != ']')
                fail(number, "a section's heading ends with ']': " + quoted(line));
            finishSection();
            startSection(number, trimmed(line.substr(1, line.size() - 2)));
            return;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            fail(number, "expected KEY = VALUE, a [section] or a # comment, not " + quoted(line));
        const std::string key = lowered(trimmed(line.substr(0, equals)));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (section.empty())
            fail(number, "the key " + quoted(key) + " comes before any [section]");
        if (!seen.insert(key).second)
            fail(number, "the key " + quoted(key) + " is given twice in this section");
        try {
            if (section == "broker")
                brokerKey(number, key, value);
            else if (section == "bridge")
                bridgeKey(number, key, value);
            else
                lineKey(number, key, value);
        } catch (const Error& error) {
            const std::string message = error.what();
            if (message.rfind(file + ":", 0) == 0)
                throw;
            fail(number, message);
        }
    }

    void startSection(int number, std::string_view heading)
    {
        seen.clear();
        const std::vector<std::string_view> parts = words(heading);
        if (parts.size() == 1 && (parts[0] == "broker" || parts[0] == "bridge")) {
            section = std::string(parts[0]);
            if (!sections.insert(section).second)
                fail(number, "[" + section + "] is given twice");
            return;
        }
        static const std::map<std::string_view, LineKind> kinds{{"input", LineKind::Input},
                                                                {"output", LineKind::Output},
                                                                {"pulse", LineKind::Pulse},
                                                                {"number", LineKind::Number},
                                                                {"trigger", LineKind::Trigger}};
        const auto kind = parts.empty() ? kinds.end() : kinds.find(parts[0]);
        if (kind == kinds.end() || parts.size() != 2)
            fail(number, "unknown section " + quoted(heading) +
                             ": use [broker], [bridge], or [input NAME], [output NAME], [pulse NAME], "
                             "[number NAME], [trigger NAME]");
        if (!goodName(parts[1]))
            fail(number, "the line's name " + quoted(parts[1]) +
                             " goes into topics: use lower-case letters, digits, '_' and '-', at most 64");
        if (config.line(parts[1]))
            fail(number, "a line named " + quoted(parts[1]) + " is given twice");
        section = std::string(parts[0]);
        current = BridgeLine{};
        current.kind = kind->second;
        current.name = std::string(parts[1]);
        current.lineNumber = number;
        inLine = true;
    }

    void finishSection()
    {
        if (!inLine)
            return;
        inLine = false;
        BridgeLine& line = current;
        const int number = line.lineNumber;
        const bool needsPins =
            line.kind == LineKind::Input || line.kind == LineKind::Output || line.kind == LineKind::Pulse;
        if (needsPins && line.pins.empty())
            fail(number, "[" + section + " " + line.name + "] needs pin = ..., e.g. pin = " +
                             (line.kind == LineKind::Input ? "nAck" : "D0"));
        if (line.kind == LineKind::Pulse && line.width.count() == 0)
            fail(number, "[pulse " + line.name + "] needs width = ..., e.g. width = 500ms");
        if (line.kind == LineKind::Trigger && line.width.count() == 0)
            fail(number, "[trigger " + line.name + "] needs width = ..., e.g. width = 2ms");
        if (line.kind == LineKind::Output && line.payloadOn == line.payloadOff)
            fail(number, "[output " + line.name + "] has the same payload for on and off");
        if (line.title.empty())
            line.title = line.name;
        config.lines.push_back(std::move(line));
    }

    void brokerKey(int number, const std::string& key, std::string_view value)
    {
        BrokerSettings& broker = config.broker;
        if (key == "url")
            url(number, value);
        else if (key == "client_id") {
            if (value.empty() || value.size() > 128 || !goodPrefix(value) ||
                value.find('/') != std::string_view::npos)
                fail(number, "client_id: 1 to 128 characters, no '/', '+', '#' or control characters");
            broker.clientId = std::string(value);
        } else if (key == "keepalive") {
            const auto keepalive = std::chrono::duration_cast<std::chrono::seconds>(parseDuration(value));
            if (keepalive.count() < 5 || keepalive.count() > 65535)
                fail(number, "keepalive: from 5s to 65535s");
            broker.keepalive = keepalive;
        } else if (key == "username")
            broker.username = std::string(value);
        else if (key == "password") {
            fail(number,
                 "a password is not written in this file: put it in a file of its own (password_file = "
                 "/etc/voltarix/mqtt.secret, mode 0600) or in VOLTARIX_MQTT_PASSWORD");
        } else if (key == "password_file")
            broker.passwordFile = path(number, key, value);
        else if (key == "ca_file")
            broker.caFile = path(number, key, value);
        else if (key == "cert_file")
            broker.certFile = path(number, key, value);
        else if (key == "key_file")
            broker.keyFile = path(number, key, value);
        else
            fail(number, "unknown key " + quoted(key) +
                             " in [broker]: url, client_id, keepalive, username, password_file, ca_file, "
                             "cert_file, key_file");
    }

    std::string path(int number, const std::string& key, std::string_view value)
    {
        if (value.empty())
            fail(number, key + " names no file");
        return std::string(value);
    }

    void url(int number, std::string_view value)
    {
        BrokerSettings& broker = config.broker;
        std::string_view rest;
        if (value.rfind("mqtt://", 0) == 0) {
            broker.tls = false;
            rest = value.substr(7);
        } else if (value.rfind("mqtts://", 0) == 0) {
            broker.tls = true;
            rest = value.substr(8);
        } else
            fail(number, "url: mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not " + quoted(value));
        broker.port = broker.tls ? 8883 : 1883;
        if (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
        std::string_view host = rest;
        if (!rest.empty() && rest.front() == '[') { // [::1]:1883
            const auto close = rest.find(']');
            if (close == std::string_view::npos)
                fail(number, "url: an IPv6 address ends with ']'");
            host = rest.substr(1, close - 1);
            rest = rest.substr(close + 1);
            if (!rest.empty() && rest.front() != ':')
                fail(number, "url: after the address comes :PORT or nothing");
        } else {
            const auto colon = rest.find(':');
            host = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        }
        if (!rest.empty()) {
            const std::string_view digits = rest.substr(1);
            int port = 0;
            if (digits.empty() || digits.size() > 5 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                (port = std::stoi(std::string(digits))) < 1 || port > 65535)
                fail(number, "url: the port is a number from 1 to 65535");
            broker.port = port;
        }
        if (host.empty() || host.size() > 253 || host.find_first_of("/@ \t?#") != std::string_view::npos)
            fail(number, "url: name a host, e.g. mqtt://127.0.0.1:1883 (user names go in username =)");
        broker.host = std::string(host);
    }

    void bridgeKey(int number, const std::string& key, std::string_view value)
    {
        if (key == "port")
            config.portText = std::string(value);
        else if (key == "prefix") {
            if (!goodPrefix(value))
                fail(number, "prefix: a topic without '+', '#', empty levels or a leading or trailing '/'");
            config.prefix = std::string(value);
        } else if (key == "lease") {
            config.lease = parseDuration(value);
        } else if (key == "discovery")
            config.discovery = yesNo(number, key, value);
        else if (key == "discovery_prefix") {
            if (!goodPrefix(value))
                fail(number, "discovery_prefix: a topic without '+', '#' or empty levels");
            config.discoveryPrefix = std::string(value);
        } else if (key == "device_name") {
            config.deviceName = text(number, key, value);
        } else if (key == "json")
            config.json = yesNo(number, key, value);
        else if (key == "interval") {
            config.interval = parseDuration(value);
            if (config.interval > std::chrono::milliseconds(static_cast<long>(longestIntervalMs)))
                fail(number, "interval: at most 60s");
        } else
            fail(number, "unknown key " + quoted(key) +
                             " in [bridge]: port, prefix, lease, discovery, discovery_prefix, device_name, "
                             "json, interval");
    }

    std::string text(int number, const std::string& key, std::string_view value)
    {
        if (value.empty() || value.size() > 200)
            fail(number, key + ": 1 to 200 characters");
        return std::string(value);
    }

    bool yesNo(int number, const std::string& key, std::string_view value)
    {
        const std::string word = lowered(value);
        if (word == "on" || word == "yes" || word == "true")
            return true;
        if (word == "off" || word == "no" || word == "false")
            return false;
        fail(number, key + ": on or off, not " + quoted(value));
    }

    OutputLevel level(int number, const std::string& key, std::string_view value)
    {
        const std::string word = lowered(value);
        if (word == "on")
            return OutputLevel::On;
        if (word == "off")
            return OutputLevel::Off;
        if (word == "keep")
            return OutputLevel::Keep;
        fail(number, key + ": on, off or keep, not " + quoted(value));
    }

    std::chrono::nanoseconds holdTime(int number, const std::string& key, std::string_view value)
    {
        const auto time = parseDuration(value);
        const double ms = std::chrono::duration<double, std::milli>(time).count();
        if (ms < shortestHoldMs || ms > longestHoldMs)
            fail(number, key + ": from 1us to a week");
        return time;
    }

    void pinsKey(int number, std::string_view value)
    {
        BridgeLine& line = current;
        line.pins.clear();
        for (std::string_view word : words(value)) {
            const Pin* pin = findPin(word);
            if (!pin || pin->direction == Direction::Ground)
                fail(number, "pin: " + quoted(word) +
                                 " is no line of the port: D0-D7, nAck, Busy, PaperOut, "
                                 "Select, nError, nStrobe, nAutoFd, nInit, nSelectIn, or 1-17");
            if (line.kind != LineKind::Input && pin->direction != Direction::Output)
                fail(number, "pin: " + std::string(pin->name) + " is an input: an " + section +
                                 " drives D0-D7 or a control line");
            if (!line.pins.empty() && pin->reg != line.pins.front()->reg)
                fail(number,
                     "pin: the pins of one line are in one register (D0-D7 together, or control lines)");
            if (std::find(line.pins.begin(), line.pins.end(), pin) == line.pins.end())
                line.pins.push_back(pin);
        }
        if (line.pins.empty())
            fail(number, "pin names no pin");
        if (line.kind == LineKind::Input && line.pins.size() != 1)
            fail(number, "pin: an input is one pin");
        line.reg = line.pins.front()->reg;
    }

    void lineKey(int number, const std::string& key, std::string_view value)
    {
        BridgeLine& line = current;
        const LineKind kind = line.kind;
        const bool pinned = kind == LineKind::Input || kind == LineKind::Output || kind == LineKind::Pulse;
        if (key == "name")
            line.title = text(number, key, value);
        else if (key == "device_class" && (kind == LineKind::Input || kind == LineKind::Output)) {
            if (!goodName(value))
                fail(number, "device_class: a Home Assistant class, e.g. door, outlet");
            line.deviceClass = std::string(value);
        } else if (key == "pin" && pinned)
            pinsKey(number, value);
        else if (key == "active" && pinned) {
            const std::string word = lowered(value);
            if (word != "high" && word != "low")
                fail(number, "active: high or low, not " + quoted(value));
            line.activeHigh = word == "high";
        } else if (key == "edge" && kind == LineKind::Input) {
            const auto edge = edgeNamed(lowered(value));
            if (!edge)
                fail(number, "edge: rising, falling or both, not " + quoted(value));
            line.edge = *edge;
        } else if (key == "debounce" && kind == LineKind::Input) {
            line.debounce = parseDuration(value);
            if (line.debounce > std::chrono::seconds(60))
                fail(number, "debounce: at most 60s");
        } else if ((key == "payload_on" || key == "payload_off") &&
                   (kind == LineKind::Input || kind == LineKind::Output)) {
            if (value.empty() || value.size() > 64)
                fail(number, key + ": 1 to 64 characters");
            (key == "payload_on" ? line.payloadOn : line.payloadOff) = std::string(value);
        } else if ((key == "initial" || key == "safe") && kind == LineKind::Output)
            (key == "initial" ? line.initial : line.safe) = level(number, key, value);
        else if ((key == "initial" || key == "safe") && kind == LineKind::Number) {
            if (lowered(value) != "keep")
                (key == "initial" ? line.initialValue : line.safeValue) = parseByte(value);
        } else if (key == "width" &&
                   (kind == LineKind::Pulse || kind == LineKind::Trigger || kind == LineKind::Output))
            line.width = holdTime(number, key, value);
        else if (key == "code" && kind == LineKind::Trigger)
            line.code = parseByte(value);
        else
            fail(number,
                 "unknown key " + quoted(key) + " in [" + section + " " + line.name + "]: " + keysOf(kind));
    }

    static std::string keysOf(LineKind kind)
    {
        switch (kind) {
        case LineKind::Input:
            return "name, pin, active, edge, debounce, payload_on, payload_off, device_class";
        case LineKind::Output:
            return "name, pin, active, payload_on, payload_off, initial, safe, width, device_class";
        case LineKind::Pulse:
            return "name, pin, active, width";
        case LineKind::Number:
            return "name, initial, safe";
        case LineKind::Trigger:
            return "name, code, width";
        }
        return {};
    }

    std::string file;
    BridgeConfig config;
    std::string section;
    std::set<std::string> sections, seen;
    BridgeLine current;
    bool inLine = false;
};

} // namespace

const BridgeLine* BridgeConfig::line(std::string_view name) const
{
    for (const BridgeLine& each : lines)
        if (each.name == name)
            return &each;
    return nullptr;
}

BridgeConfig parseBridgeConfig(std::string_view text, const std::string& fileName)
{
    return Parser(fileName).parse(text);
}

BridgeConfig readBridgeConfig(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(ExitCode::Usage, "cannot read the bridge's file " + quoted(path),
                    "name a file that exists and you may read, e.g. /etc/voltarix/mqtt.conf");
    std::ostringstream text;
    text << in.rdbuf();
    return parseBridgeConfig(text.str(), path);
}

std::uint8_t lineMask(const BridgeLine& line)
{
    if (line.kind == LineKind::Number || line.kind == LineKind::Trigger)
        return 0xFF;
    return changeDriving(line.reg, line.pins, true).mask;
}

std::uint8_t lineBits(const BridgeLine& line, bool on)
{
    return changeDriving(line.reg, line.pins, on == line.activeHigh).bits;
}

bool lineIsOn(const BridgeLine& line, std::uint8_t registerValue)
{
    return std::all_of(line.pins.begin(), line.pins.end(),
                       [&](const Pin* pin) { return pinIsHigh(*pin, registerValue) == line.activeHigh; });
}

} // namespace port
