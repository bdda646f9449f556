#pragma once

#include "port/basics/Registers.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace port {

enum class Direction { Output, Input, Ground };

// One pin of the DB-25 connector and the register bit behind it.
struct Pin
{
    int number;            // 1..25
    std::string_view name; // "D0", "nStrobe", "Busy", "GND"...
    Register reg;          // meaningless for ground pins
    int bit;               // 0..7; -1 for ground pins
    bool inverted;         // register bit 1 = pin low
    Direction direction;
};

// Every pin, 1 to 25, in pin order.
std::span<const Pin> allPins();
// The pin a text names: "2", "pin2", or its name ("D0", "nStrobe"), case-insensitively;
// nullptr when none.
const Pin* findPin(std::string_view text);
// The pin behind a register bit; nullptr for bits that carry no line.
const Pin* pinAt(Register r, int bit);

// Electrical level of the pin, hardware inversion undone, from its register's value.
constexpr bool pinIsHigh(const Pin& pin, std::uint8_t registerValue)
{
    const bool bitSet = (registerValue >> pin.bit) & 1;
    return bitSet != pin.inverted;
}

// The register value that puts the pin at the given electrical level, other bits kept.
constexpr std::uint8_t withPinLevel(const Pin& pin, std::uint8_t registerValue, bool high)
{
    const bool bitSet = high != pin.inverted;
    const auto mask = static_cast<std::uint8_t>(1u << pin.bit);
    return bitSet ? static_cast<std::uint8_t>(registerValue | mask)
                  : static_cast<std::uint8_t>(registerValue & ~mask);
}

// Which bits of a register some pins are, and their values for one level: the change that
// drives every pin of the list that is in that register, as one update (mask 0: none is).
struct RegisterChange
{
    std::uint8_t mask = 0;
    std::uint8_t bits = 0;
};
RegisterChange changeDriving(Register reg, std::span<const Pin* const> pins, bool high);

// A standard loopback plug: each output pin soldered to one input pin.
struct Wire
{
    int outputPin;
    int inputPin;
};
std::span<const Wire> loopbackWires();

} // namespace port
