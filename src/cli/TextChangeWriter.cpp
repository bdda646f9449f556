/*
 * Writes each register change as one line of text: the time, the register, its new value, then the
 * lines concerned with their levels. The sink made here keeps only a reference to the LineOutput,
 * so that output must outlive it.
 */
#include "cli/ChangeWriters.h"
#include "cli/Output.h"
#include "port/basics/Pins.h"

#include <cstdio>

namespace cli {

namespace {

std::string_view levelText(bool high)
{
    return high ? "H" : "L";
}

// The first sample: every line's level. Later ones: only the lines that moved, with where
// they came from; a bit that carries no line is named by its number.
std::string describe(const port::Change& c)
{
    std::string text;
    for (int bit = 0; bit < 8; ++bit) {
        const port::Pin* pin = port::pinAt(c.reg, bit);
        // A change carries only the new value, so the old level is taken as its opposite: a moved
        // line that is now high prints L->H. Named lines show electrical levels, while a bit
        // without a pin shows the raw register bit.
        const bool moved = (c.changedMask >> bit) & 1;
        if (c.initial && pin)
            text +=
                "  " + std::string(pin->name) + "=" + std::string(levelText(port::pinIsHigh(*pin, c.value)));
        else if (moved && pin)
            text += "  " + std::string(pin->name) + " " +
                    std::string(levelText(!port::pinIsHigh(*pin, c.value))) + "->" +
                    std::string(levelText(port::pinIsHigh(*pin, c.value)));
        else if (moved)
            text += "  bit" + std::to_string(bit) + " " + (((c.value >> bit) & 1) ? "0->1" : "1->0");
    }
    return text;
}

class TextChangeWriter final : public port::ChangeSink
{
public:
    explicit TextChangeWriter(LineOutput& out) : out(out) {}

    // No heading is needed, since every line names its own register.
    void begin(std::span<const port::Register>) override {}

    void change(const port::Change& c) override
    {
        char head[64];
        std::snprintf(head, sizeof head, "%10lld us  %-7s %s", static_cast<long long>(c.tUs),
                      std::string(port::registerName(c.reg)).c_str(), hexByte(c.value).c_str());
        out.write(head + describe(c) + "\n");
    }

    void end(std::int64_t, int) override {}

private:
    LineOutput& out;
};

} // namespace

std::unique_ptr<port::ChangeSink> textChangeWriter(LineOutput& out)
{
    return std::make_unique<TextChangeWriter>(out);
}

} // namespace cli
