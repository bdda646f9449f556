#include "cli/ChangeWriters.h"

#include <cstdio>

namespace cli {

namespace {

// Written by hand rather than through a JSON library: every field is a number or a fixed
// name, and at full sampling speed each line's cost counts.
class JsonlChangeWriter final : public port::ChangeSink
{
public:
    explicit JsonlChangeWriter(LineOutput& out) : out(out) {}

    void begin(std::span<const port::Register>) override {}

    void change(const port::Change& c) override
    {
        char line[96];
        std::snprintf(line, sizeof line, "{\"t_us\":%lld,\"register\":\"%s\",\"value\":%u,\"changed\":%u}\n",
                      static_cast<long long>(c.tUs), std::string(port::registerName(c.reg)).c_str(), c.value,
                      c.changedMask);
        out.write(line);
    }

    void end(std::int64_t, int) override {}

private:
    LineOutput& out;
};

} // namespace

std::unique_ptr<port::ChangeSink> jsonlChangeWriter(LineOutput& out)
{
    return std::make_unique<JsonlChangeWriter>(out);
}

} // namespace cli
