/*
 * Answers pin lookups from one constant table of the connector. Text is tried first as a number,
 * which indexes the table directly, then as a name by linear search; a match is a pointer into the
 * table, valid for the whole run. To drive several pins, their levels are folded into one mask and
 * value per register, which the caller applies itself. Nothing here touches the hardware.
 */
#include "port/basics/Pins.h"

#include <array>
#include <charconv>

namespace port {

namespace {

// The register is only a filler; code that matches on it must test the direction first, since Data
// is also a real register.
constexpr Pin ground(int number)
{
    return {number, "GND", Register::Data, -1, false, Direction::Ground};
}

// The DB-25 connector of a standard parallel port. "Inverted" lines are the ones the port's
// hardware inverts: their register bit reads or writes the opposite of the pin's level.
constexpr std::array<Pin, 25> pins{{
    {1, "nStrobe", Register::Control, 0, true, Direction::Output},
    {2, "D0", Register::Data, 0, false, Direction::Output},
    {3, "D1", Register::Data, 1, false, Direction::Output},
    {4, "D2", Register::Data, 2, false, Direction::Output},
    {5, "D3", Register::Data, 3, false, Direction::Output},
    {6, "D4", Register::Data, 4, false, Direction::Output},
    {7, "D5", Register::Data, 5, false, Direction::Output},
    {8, "D6", Register::Data, 6, false, Direction::Output},
    {9, "D7", Register::Data, 7, false, Direction::Output},
    {10, "nAck", Register::Status, 6, false, Direction::Input},
    {11, "Busy", Register::Status, 7, true, Direction::Input},
    {12, "PaperOut", Register::Status, 5, false, Direction::Input},
    {13, "Select", Register::Status, 4, false, Direction::Input},
    {14, "nAutoFd", Register::Control, 1, true, Direction::Output},
    {15, "nError", Register::Status, 3, false, Direction::Input},
    {16, "nInit", Register::Control, 2, false, Direction::Output},
    {17, "nSelectIn", Register::Control, 3, true, Direction::Output},
    ground(18),
    ground(19),
    ground(20),
    ground(21),
    ground(22),
    ground(23),
    ground(24),
    ground(25),
}};

// The plug a self-test needs: five outputs soldered to the five status inputs.
constexpr std::array<Wire, 5> loopback{{{2, 15}, {3, 13}, {4, 12}, {5, 10}, {6, 11}}};

// Folds ASCII letters only, so the result does not depend on the locale.
bool sameLetters(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// "2" or "pin2": a pin number as written on the connector, without leading zeros.
const Pin* pinNumbered(std::string_view text)
{
    if (text.size() > 3 && sameLetters(text.substr(0, 3), "pin"))
        text.remove_prefix(3);
    // Refuses "02", "+2" and "0" before the conversion sees them.
    if (text.empty() || text.front() < '1' || text.front() > '9')
        return nullptr;
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Rejects trailing characters ("2x"), values too large for an int, and numbers past the table
    // ("26").
    if (error != std::errc() || end != text.data() + text.size() || number > static_cast<int>(pins.size()))
        return nullptr;
    // Works only while the table stays in pin order without gaps: pin 2 is entry 1.
    return &pins[static_cast<std::size_t>(number - 1)];
}

} // namespace

std::span<const Pin> allPins()
{
    return pins;
}

const Pin* findPin(std::string_view text)
{
    if (const Pin* numbered = pinNumbered(text))
        return numbered;
    // Ground pins share one name, so "GND" finds nothing; they are reached by number alone.
    for (const Pin& pin : pins)
        if (pin.direction != Direction::Ground && sameLetters(pin.name, text))
            return &pin;
    return nullptr;
}

const Pin* pinAt(Register r, int bit)
{
    // Without the direction test, a query for Data and bit -1 would match a ground pin.
    for (const Pin& pin : pins)
        if (pin.direction != Direction::Ground && pin.reg == r && pin.bit == bit)
            return &pin;
    return nullptr;
}

std::span<const Wire> loopbackWires()
{
    return loopback;
}

RegisterChange changeDriving(Register reg, std::span<const Pin* const> pins, bool high)
{
    RegisterChange change;
    for (const Pin* pin : pins) {
        if (pin->reg != reg)
            continue;
        // The list must hold no ground pin in the Data register: a bit of -1 cannot be shifted by.
        // For pins 1 and 16 driven high in Control, the mask becomes 0x05 and the bits 0x04,
        // because nStrobe is inverted and nInit is not.
        change.mask |= static_cast<std::uint8_t>(1u << pin->bit);
        change.bits = withPinLevel(*pin, change.bits, high);
    }
    return change;
}

} // namespace port
