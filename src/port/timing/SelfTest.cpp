#include "port/timing/SelfTest.h"

#include "port/timing/Wait.h"

namespace port {

namespace {

using namespace std::chrono_literals;

// A cable's capacitance and the port's pull-ups need a moment after each write.
constexpr auto settleTime = 20us;
// Control bit 5 set turns the data lines into inputs: they would drive nothing.
constexpr std::uint8_t dataLinesAsInputs = 0x20;

using Levels = std::vector<bool>; // each wired input's level, in the order of the wires

const Pin& pinNumbered(int number)
{
    return allPins()[static_cast<std::size_t>(number - 1)];
}

// What the wired inputs read with every wired output at one level, but for at most one
// (`toggled`) at the other. Read twice: a line still moving reads differently.
struct Reading
{
    Levels inputs;
    Levels steady;
};

struct Readings
{
    Reading base[2];                 // [level]: every output at that level
    std::vector<Reading> toggled[2]; // [level][output]: that one output at the other level
};

Levels readInputs(Port& port, std::span<const Wire> wires)
{
    const std::uint8_t status = port.read(Register::Status);
    Levels levels(wires.size());
    for (std::size_t i = 0; i < wires.size(); ++i)
        levels[i] = pinIsHigh(pinNumbered(wires[i].inputPin), status);
    return levels;
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

Reading drive(Port& port, std::span<const Wire> wires, std::uint8_t data, bool level, std::size_t toggled)
{
    for (std::size_t i = 0; i < wires.size(); ++i)
        data = withPinLevel(pinNumbered(wires[i].outputPin), data, (i == toggled) != level);
    port.write(Register::Data, data);
    waitUntil(Clock::now() + settleTime);
    Reading reading{readInputs(port, wires), Levels(wires.size())};
    const Levels again = readInputs(port, wires);
    for (std::size_t i = 0; i < wires.size(); ++i)
        reading.steady[i] = reading.inputs[i] == again[i];
    return reading;
}

Readings driveAll(Port& port, std::span<const Wire> wires, std::uint8_t data)
{
    Readings readings;
    for (bool level : {false, true}) {
        readings.base[level] = drive(port, wires, data, level, none);
        for (std::size_t output = 0; output < wires.size(); ++output)
            readings.toggled[level].push_back(drive(port, wires, data, level, output));
    }
    return readings;
}

template <typename Check> bool everyReading(const Readings& r, Check check)
{
    for (bool level : {false, true}) {
        if (!check(r.base[level]))
            return false;
        for (const Reading& reading : r.toggled[level])
            if (!check(reading))
                return false;
    }
    return true;
}

// Input `input` changes when output `output` alone changes.
bool movesWith(const Readings& r, std::size_t input, std::size_t output)
{
    for (bool level : {false, true})
        if (r.toggled[level][output].inputs[input] != r.base[level].inputs[input])
            return true;
    return false;
}

// Input `input` shows its own output's level, whatever the level and the others'.
bool follows(const Readings& r, std::size_t input)
{
    for (bool level : {false, true})
        if (r.base[level].inputs[input] != level || r.toggled[level][input].inputs[input] == level)
            return false;
    return true;
}

WireResult judge(const Readings& r, std::span<const Wire> wires, std::size_t i)
{
    WireResult result{wires[i]};
    const bool firstLevel = r.base[0].inputs[i];
    if (!everyReading(r, [i](const Reading& reading) { return bool(reading.steady[i]); })) {
        result.outcome = WireOutcome::Erratic;
    } else if (everyReading(
                   r, [i, firstLevel](const Reading& reading) { return reading.inputs[i] == firstLevel; })) {
        result.outcome = firstLevel ? WireOutcome::StuckHigh : WireOutcome::StuckLow;
    } else {
        for (std::size_t other = 0; other < wires.size(); ++other)
            if (other != i && (movesWith(r, other, i) || movesWith(r, i, other))) {
                // Another wire's line touches this one: name that wire by its output pin.
                result.outcome = WireOutcome::Shorted;
                result.otherPin = wires[other].outputPin;
                return result;
            }
        result.outcome = follows(r, i) ? WireOutcome::Pass : WireOutcome::Erratic;
    }
    return result;
}

} // namespace

std::string_view outcomeName(WireOutcome outcome)
{
    switch (outcome) {
    case WireOutcome::Pass:
        return "pass";
    case WireOutcome::StuckHigh:
        return "stuck_high";
    case WireOutcome::StuckLow:
        return "stuck_low";
    case WireOutcome::Shorted:
        return "shorted";
    case WireOutcome::Erratic:
        return "erratic";
    }
    return "?";
}

std::vector<WireResult> runSelfTest(Port& port)
{
    const std::span<const Wire> wires = loopbackWires();
    const std::uint8_t control = port.read(Register::Control);
    if (control & dataLinesAsInputs)
        port.write(Register::Control, control & ~dataLinesAsInputs);
    // Read once the lines drive again: while let go, they show the outside, not the latch.
    const std::uint8_t data = port.read(Register::Data);
    const auto putBack = [&] {
        port.write(Register::Data, data);
        if (control & dataLinesAsInputs)
            port.write(Register::Control, control);
    };

    Readings readings;
    try {
        readings = driveAll(port, wires, data);
    } catch (...) {
        putBack();
        throw;
    }
    putBack();

    std::vector<WireResult> results;
    for (std::size_t i = 0; i < wires.size(); ++i)
        results.push_back(judge(readings, wires, i));
    return results;
}

} // namespace port
