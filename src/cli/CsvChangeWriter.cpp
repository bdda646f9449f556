#include "cli/ChangeWriters.h"

#include <cstdio>

namespace cli {

namespace {

class CsvChangeWriter final : public port::ChangeSink
{
public:
    explicit CsvChangeWriter(LineOutput& out) : out(out) {}

    void begin(std::span<const port::Register>) override { out.write("t_us,register,value,changed_mask\n"); }

    void change(const port::Change& c) override
    {
        char line[64];
        std::snprintf(line, sizeof line, "%lld,%s,%u,%u\n", static_cast<long long>(c.tUs),
                      std::string(port::registerName(c.reg)).c_str(), c.value, c.changedMask);
        out.write(line);
    }

    void end(std::int64_t, int) override {}

private:
    LineOutput& out;
};

} // namespace

std::unique_ptr<port::ChangeSink> csvChangeWriter(LineOutput& out)
{
    return std::make_unique<CsvChangeWriter>(out);
}

} // namespace cli
