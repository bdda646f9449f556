#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace port {

// Parsers of what users type. Each throws port::Error(ExitCode::Usage) whose message
// names the text it could not take, and never masks or truncates silently.

// A register value: decimal, 0x or $ hexadecimal, 0b binary; 0..255.
std::uint8_t parseByte(std::string_view text);
// A port's base address: the same forms, 1..0xFFFD (three registers must fit).
std::uint16_t parseAddress(std::string_view text);
// A duration: a whole number with a unit, ns, us, ms, s or min ("10us", "1ms", "2s", "10min"); "0" alone is
// zero.
std::chrono::nanoseconds parseDuration(std::string_view text);
// A count of at least 1, in decimal.
std::uint64_t parseCount(std::string_view text);

// What the user typed, as a message shows it: in single quotes, control characters
// escaped (\x1b), a very long text cut short.
std::string quoted(std::string_view text);

} // namespace port
