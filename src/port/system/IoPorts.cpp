/*
 * Turns /proc/ioports text into ranges with a nesting depth, then walks a span of addresses to
 * tell who holds it. The holderOf that takes SystemFiles reads and parses the text, gathers the
 * slots of parallel port cards and leaves the decision to the other overload. That one looks up
 * the innermost range at each address, so a device inside a bus window counts while the window
 * itself does not.
 */
#include "port/system/IoPorts.h"

#include "port/system/KernelFormats.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace port {

namespace {

// Takes one to eight bare hex digits, so the value fits 32 bits; a "0x" or trailing text fails,
// since parsing must stop exactly at the field's end.
std::optional<std::uint32_t> hexField(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || text.size() > 8 || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<IoRange> parseLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const auto indent = line.find_first_not_of(' ');
    const auto dash = line.find('-');
    const auto colon = line.find(" : ");
    // A " : " ahead of the first dash is refused here, because colon - dash - 1 below would wrap.
    if (indent == std::string_view::npos || dash == std::string_view::npos ||
        colon == std::string_view::npos || dash < indent || colon < dash)
        return std::nullopt;
    // For "  0378-037a : parport1", indent is 2, dash 6 and colon 11: the fields are "0378" and
    // "037a", and the depth is 2 / 2 = 1.
    const auto start = hexField(line.substr(indent, dash - indent));
    const auto end = hexField(line.substr(dash + 1, colon - dash - 1));
    const std::string_view name = line.substr(colon + 3);
    if (!start || !end || *end < *start || name.empty())
        return std::nullopt;
    return IoRange{*start, *end, std::string(name), static_cast<int>(indent / 2)};
}

bool isBusWindow(std::string_view name)
{
    return name.starts_with("PCI Bus");
}

bool isParport(std::string_view name, std::span<const std::string> parallelCards)
{
    return name.starts_with("parport") ||
           std::find(parallelCards.begin(), parallelCards.end(), name) != parallelCards.end();
}

// The innermost range around address: the deepest, and of equals the narrowest.
const IoRange* innermost(std::span<const IoRange> ranges, std::uint16_t address)
{
    const IoRange* best = nullptr;
    for (const IoRange& range : ranges) {
        if (address < range.start || address > range.end)
            continue;
        // Depth decides before width; on a full tie the later line wins.
        if (!best || range.depth > best->depth ||
            (range.depth == best->depth && range.end - range.start <= best->end - best->start))
            best = &range;
    }
    return best;
}

bool allHidden(std::span<const IoRange> ranges)
{
    // An empty list does not count as hidden, though all_of alone would say true for it.
    return !ranges.empty() && std::all_of(ranges.begin(), ranges.end(),
                                          [](const IoRange& r) { return r.start == 0 && r.end == 0; });
}

std::vector<std::string> parallelCardSlots(const SystemFiles& files)
{
    std::vector<std::string> slots;
    for (const std::string& slot : files.list("/sys/bus/pci/devices")) {
        const auto type = files.read("/sys/bus/pci/devices/" + slot + "/class");
        // The shift drops the low byte: 0x070103 becomes 0x0701. A class that does not parse
        // counts as 0 and cannot match.
        if (type && (parseSysfsHex(*type).value_or(0) >> 8) == 0x0701)
            slots.push_back(slot);
    }
    return slots;
}

} // namespace

std::vector<IoRange> parseIoPorts(std::string_view text)
{
    std::vector<IoRange> ranges;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (auto range = parseLine(text.substr(0, end)))
            ranges.push_back(std::move(*range));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return ranges;
}

RangeHolder holderOf(std::span<const IoRange> ranges, std::uint16_t first, std::uint16_t last,
                     std::span<const std::string> parallelCards)
{
    // This comes before the walk: ranges of 0-0 cover no address but 0, so a higher span would
    // come out as held by nobody.
    if (allHidden(ranges))
        return {Holder::Hidden, {}, first};
    RangeHolder found{Holder::Nobody, {}, first};
    // The counter is wider than the addresses: with last at 0xffff, a 16-bit one would wrap to 0
    // and never end the loop.
    for (std::uint32_t address = first; address <= last; ++address) {
        const IoRange* range = innermost(ranges, static_cast<std::uint16_t>(address));
        if (!range || isBusWindow(range->name))
            continue;
        // Returns even when a parallel port was already found, so another device higher in the
        // span still wins.
        if (!isParport(range->name, parallelCards))
            return {Holder::OtherDevice, range->name, static_cast<std::uint16_t>(address)};
        if (found.holder == Holder::Nobody)
            found = {Holder::Parport, range->name, static_cast<std::uint16_t>(address)};
    }
    return found;
}

RangeHolder holderOf(const SystemFiles& files, std::uint16_t first, std::uint16_t last)
{
    const auto text = files.read("/proc/ioports");
    if (!text)
        return {Holder::Unreadable, {}, first};
    const std::vector<IoRange> ranges = parseIoPorts(*text);
    return holderOf(ranges, first, last, parallelCardSlots(files));
}

std::string hexAddress(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", address);
    return text;
}

std::string hexRange(std::uint16_t base)
{
    return hexAddress(base) + "-" + hexAddress(static_cast<std::uint32_t>(base) + 2);
}

} // namespace port
