// /proc/ioports and the sysfs files that describe ports are outside input: whatever they hold,
// the parsers give only well-formed results, and who holds an address is always one answer.

#include "port/system/IoPorts.h"
#include "port/system/KernelFormats.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkIoPorts(std::string_view text)
{
    const auto ranges = port::parseIoPorts(text);
    for (const port::IoRange& range : ranges) {
        require(range.start <= range.end);
        require(range.depth >= 0);
        require(!range.name.empty() && range.name.find('\n') == std::string::npos);
    }
    for (std::uint16_t base : {0x60, 0x278, 0x378, 0xd010, 0xfffd}) {
        const std::string cards[] = {"0000:03:00.0"};
        const port::RangeHolder holder =
            port::holderOf(ranges, base, static_cast<std::uint16_t>(base + 2), cards);
        require(holder.address >= base && holder.address <= base + 2);
        const bool named =
            holder.holder == port::Holder::OtherDevice || holder.holder == port::Holder::Parport;
        require(named == !holder.name.empty());
    }
}

void checkSysfs(std::string_view text)
{
    if (const auto bases = port::parseBaseAddr(text)) {
        require(bases->base != 0);
        const auto again =
            port::parseBaseAddr(std::to_string(bases->base) + "\t" + std::to_string(bases->baseHigh));
        require(again && again->base == bases->base && again->baseHigh == bases->baseHigh);
    }
    for (const port::IoBar& bar : port::parsePciIoBars(text))
        require(bar.start != 0 && bar.start <= bar.end);
    for (const port::IoBar& range : port::parsePnpIoRanges(text))
        require(range.start != 0 && range.start <= range.end);
    port::parseSysfsHex(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkIoPorts(text);
    checkSysfs(text);
    return 0;
}
