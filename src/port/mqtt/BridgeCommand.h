#pragma once

#include "port/basics/Registers.h"
#include "port/mqtt/BridgeConfig.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace port {

// The command topics under PREFIX/NAME/.
enum class CommandTopic { Set, Pulse, Hold };
std::optional<CommandTopic> commandTopicNamed(std::string_view word);

// What a command does to the port: the bits of mask set to bits, held for a while and put
// back by the port's owner when holdFor is given.
struct PortChange
{
    Register reg = Register::Data;
    std::uint8_t mask = 0;
    std::uint8_t bits = 0;
    std::optional<std::chrono::nanoseconds> holdFor;
};

// A command's payload, as a message brought it, for one line. Throws Error(Usage) saying what
// the line takes there; nothing is done then.
//   set:   output: its payloads for on and off, ON/OFF, 1/0, true/false; number: 0-255
//   pulse: output, pulse, trigger: empty or PRESS (the configured width), or a width (500ms)
//   hold:  output: DURATION (on), or ON DURATION / OFF DURATION; number: VALUE DURATION
PortChange bridgeCommand(const BridgeLine& line, CommandTopic topic, std::string_view payload);

// The payload of a switch, as on or off; nullopt when it is neither.
std::optional<bool> switchWord(const BridgeLine& line, std::string_view payload);

} // namespace port
