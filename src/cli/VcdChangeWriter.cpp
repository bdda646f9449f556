#include "cli/ChangeWriters.h"
#include "port/basics/Pins.h"

#include <array>
#include <vector>

namespace cli {

namespace {

struct Wire
{
    const port::Pin* pin;
    char id; // VCD identifier: one printable character is enough for 17 lines
};

// One wire per line of the watched registers, each at its pin's electrical level, so that
// a waveform shows what a probe on the connector would.
class VcdChangeWriter final : public port::ChangeSink
{
public:
    explicit VcdChangeWriter(LineOutput& out) : out(out) {}

    void begin(std::span<const port::Register> watched) override
    {
        registersLeftToStart = watched.size();
        for (port::Register reg : watched)
            for (int bit = 0; bit < 8; ++bit)
                if (const port::Pin* pin = port::pinAt(reg, bit))
                    wires.push_back({pin, static_cast<char>('!' + wires.size())});
        out.write(header());
    }

    void change(const port::Change& c) override
    {
        std::string lines;
        for (const Wire& wire : wires)
            if (wire.pin->reg == c.reg && (c.initial || ((c.changedMask >> wire.pin->bit) & 1)))
                lines += std::string(port::pinIsHigh(*wire.pin, c.value) ? "1" : "0") + wire.id + "\n";
        if (c.initial) {
            // Every register's first reading comes from the same sample: one block for all.
            initialLevels += lines;
            if (--registersLeftToStart == 0)
                out.write(timeMark(c.tUs) + "$dumpvars\n" + initialLevels + "$end\n");
            return;
        }
        if (!lines.empty()) // else only bits that carry no line moved
            out.write(timeMark(c.tUs) + lines);
    }

    // The last timestamp shows how long the last levels lasted.
    void end(std::int64_t tUs, int) override
    {
        if (!wires.empty())
            out.write(timeMark(tUs));
    }

private:
    std::string header() const
    {
        std::string inverted;
        for (const Wire& wire : wires)
            if (wire.pin->inverted)
                inverted += (inverted.empty() ? "" : ", ") + std::string(wire.pin->name);
        std::string text =
            "$version voltarix-port watch $end\n$comment Levels are electrical, as on the connector";
        if (!inverted.empty())
            text += ": the port's hardware inverts " + inverted + ", and that inversion is undone here";
        text += ". $end\n$timescale 1 us $end\n$scope module port $end\n";
        for (const Wire& wire : wires)
            text += "$var wire 1 " + std::string(1, wire.id) + " " + std::string(wire.pin->name) + " $end\n";
        return text + "$upscope $end\n$enddefinitions $end\n";
    }

    // A timestamp line, once per moment.
    std::string timeMark(std::int64_t tUs)
    {
        if (tUs == lastTime)
            return {};
        lastTime = tUs;
        return "#" + std::to_string(tUs) + "\n";
    }

    LineOutput& out;
    std::vector<Wire> wires;
    std::int64_t lastTime = -1;
    std::size_t registersLeftToStart = 0;
    std::string initialLevels;
};

} // namespace

std::unique_ptr<port::ChangeSink> vcdChangeWriter(LineOutput& out)
{
    return std::make_unique<VcdChangeWriter>(out);
}

} // namespace cli
