/*
 * Reads numbers out of short kernel texts with a shared cursor: nextNumber skips blanks, parses
 * and moves pos on, and the parsers check what follows it. The single-value parsers look at the
 * first line and refuse it whole if anything is left over. The list parsers go line by line and
 * skip what does not fit, so one bad line does not lose the others.
 */
#include "port/system/KernelFormats.h"

#include <charconv>
#include <limits>

namespace port {

namespace {

std::string_view firstLine(std::string_view text)
{
    return text.substr(0, text.find('\n'));
}

// The next number in text from pos, after blanks; pos moves past it. Digits only, in the
// given base, with an optional "0x" when hexadecimal.
std::optional<std::uint64_t> nextNumber(std::string_view text, std::size_t& pos, int base)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    if (base == 16 && text.substr(pos, 2) == "0x")
        pos += 2;
    std::uint64_t value = 0;
    const char* first = text.data() + pos;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value, base);
    // Covers both a missing number and one too large for 64 bits. By then pos may already be past
    // the blanks and "0x", so callers give up on the line rather than retry.
    if (error != std::errc{})
        return std::nullopt;
    pos += static_cast<std::size_t>(end - first);
    return value;
}

bool atLineEnd(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r'))
        ++pos;
    return pos == text.size();
}

// Values are compared with this while still 64 bits wide; narrowing first would turn 0x10378 into
// 0x378.
constexpr std::uint64_t lastPort = std::numeric_limits<std::uint16_t>::max();

template <typename Each> void forEachLine(std::string_view text, Each each)
{
    // A newline at the very end yields no extra empty line, but a blank line in between is passed
    // on as empty text.
    while (!text.empty()) {
        const auto end = text.find('\n');
        each(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

} // namespace

std::optional<BaseAddresses> parseBaseAddr(std::string_view text)
{
    const std::string_view line = firstLine(text);
    std::size_t pos = 0;
    const auto base = nextNumber(line, pos, 10);
    if (!base || *base == 0 || *base > lastPort)
        return std::nullopt;
    std::uint64_t high = 0;
    // "888" alone leaves high at 0. With "888\t1912" the first number ends at pos 3, and the
    // second must then reach the line's end; a third field fails the whole text.
    if (!atLineEnd(line, pos)) {
        const auto second = nextNumber(line, pos, 10);
        if (!second || *second > lastPort || !atLineEnd(line, pos))
            return std::nullopt;
        high = *second;
    }
    return BaseAddresses{static_cast<std::uint16_t>(*base), static_cast<std::uint16_t>(high)};
}

std::vector<IoBar> parsePciIoBars(std::string_view text)
{
    constexpr std::uint64_t ioFlag = 0x100;
    std::vector<IoBar> bars;
    forEachLine(text, [&](std::string_view line) {
        std::size_t pos = 0;
        const auto start = nextNumber(line, pos, 16);
        const auto end = start ? nextNumber(line, pos, 16) : std::nullopt;
        const auto flags = end ? nextNumber(line, pos, 16) : std::nullopt;
        // Flags are present only if start and end were too, so both can be dereferenced. Flags
        // 0x40101 & 0x100 is nonzero and the line is kept; 0x40200 & 0x100 is 0 and it is skipped,
        // as is a range starting at 0.
        if (!flags || !(*flags & ioFlag) || *start == 0 || *end < *start || *end > lastPort)
            return;
        bars.push_back({static_cast<std::uint16_t>(*start), static_cast<std::uint16_t>(*end)});
    });
    return bars;
}

std::optional<std::uint32_t> parseSysfsHex(std::string_view text)
{
    const std::string_view line = firstLine(text);
    std::size_t pos = 0;
    const auto value = nextNumber(line, pos, 16);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max() || !atLineEnd(line, pos))
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::vector<IoBar> parsePnpIoRanges(std::string_view text)
{
    std::vector<IoBar> ranges;
    forEachLine(text, [&](std::string_view line) {
        if (line.substr(0, 3) != "io ")
            return;
        std::size_t pos = 3;
        const auto start = nextNumber(line, pos, 16);
        // In "io 0x378-0x37f" the first number stops at the dash, pos 8. "io disabled" is dropped
        // here: its "d" reads as a hex digit, but "i" follows instead of a dash.
        if (!start || pos >= line.size() || line[pos] != '-')
            return;
        ++pos;
        const auto end = nextNumber(line, pos, 16);
        if (!end || *start == 0 || *end < *start || *end > lastPort)
            return;
        ranges.push_back({static_cast<std::uint16_t>(*start), static_cast<std::uint16_t>(*end)});
    });
    return ranges;
}

} // namespace port
