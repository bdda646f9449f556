#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace cli {

// How numbers and marks look in the text output, and the one way JSON leaves the program.

// "0x81"
std::string hexByte(std::uint8_t value);
// "0b10000001"
std::string binaryByte(std::uint8_t value);
// "0x378", "0xd010"
std::string hexAddress(std::uint16_t address);
// "0x378 (888)": people think of ports in hex, scripts and kernel files in decimal.
std::string addressText(std::uint16_t address);

// One line on stdout.
void printLine(std::string_view line);
// One JSON value on one line of stdout. Text from the outside world (kernel files, device
// names) may not be valid UTF-8: it is replaced, never a reason to stop.
void printJson(const nlohmann::ordered_json& value);

// "✓" and "✗" where the terminal's character set has them, else "ok" and "FAIL".
std::string_view passMark();
std::string_view failMark();

} // namespace cli
