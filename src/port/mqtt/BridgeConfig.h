#pragma once

#include "port/basics/Pins.h"
#include "port/events/EdgeDetector.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace port {

// Where the broker is and who the bridge is to it. Credentials are named here by where they
// are (a file, the environment), never given on the command line.
struct BrokerSettings
{
    bool tls = false; // mqtts://
    std::string host = "localhost";
    int port = 1883; // 8883 for mqtts:// unless given
    std::string clientId;
    std::chrono::seconds keepalive{30};
    std::string username;
    std::string passwordFile;      // its first line; else the environment's VOLTARIX_MQTT_PASSWORD
    std::string caFile;            // mqtts://: the authority to trust; else the system's
    std::string certFile, keyFile; // a client certificate, where the broker asks for one
};

enum class LineKind { Input, Output, Pulse, Number, Trigger };

// What an output does at a moment: left as it is, or put on or off.
enum class OutputLevel { Keep, On, Off };

// One named line of the port, as the file describes it.
struct BridgeLine
{
    LineKind kind = LineKind::Input;
    std::string name;             // in topics: PREFIX/NAME
    std::string title;            // what a user interface shows; the name when not given
    int lineNumber = 0;           // where its section starts in the file
    std::vector<const Pin*> pins; // input, output, pulse: all in one register
    Register reg = Register::Data;
    bool activeHigh = true; // "on" is the pin high, as `read --pins` shows it
    Edge edge = Edge::Both; // input: the changes told
    std::chrono::nanoseconds debounce{0};
    std::string payloadOn = "ON", payloadOff = "OFF";
    OutputLevel initial = OutputLevel::Keep, safe = OutputLevel::Off;
    std::optional<std::uint8_t> initialValue, safeValue; // number
    std::chrono::nanoseconds width{0};                   // pulse, trigger; output: a pulse's default
    std::uint8_t code = 0;                               // trigger
    std::string deviceClass;                             // Home Assistant's, where given
};

struct BridgeConfig
{
    BrokerSettings broker;
    std::string portText; // -p's default for this bridge; empty: as the command line says
    std::string prefix = "voltarix";
    std::chrono::nanoseconds lease = std::chrono::seconds(30); // 0: outputs stay as they are
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";
    std::string deviceName; // the prefix when not given
    bool json = false;      // states as JSON objects with the owner's time
    std::chrono::nanoseconds interval = std::chrono::milliseconds(1); // the owner's sampling for us
    std::vector<BridgeLine> lines;

    const BridgeLine* line(std::string_view name) const;
};

// The file's text, named fileName in messages. Throws Error(Usage) "FILE:LINE: what is wrong".
BridgeConfig parseBridgeConfig(std::string_view text, const std::string& fileName);
// Reads and parses the file; one that cannot be read is Error(Usage) too.
BridgeConfig readBridgeConfig(const std::string& path);

// The bits a switching line drives, and their value for on or off.
std::uint8_t lineMask(const BridgeLine& line);
std::uint8_t lineBits(const BridgeLine& line, bool on);
// Whether the register's value has the line on (every pin at its active level).
bool lineIsOn(const BridgeLine& line, std::uint8_t registerValue);

} // namespace port
