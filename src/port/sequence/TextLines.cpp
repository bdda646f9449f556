/*
 * Splits text into numbered lines and lines into words, and reads times such as 250us. The pieces
 * handed out are views into the caller's text, so that text must outlive them. Times are computed
 * in whole numbers, so a fraction is exact to the nanosecond.
 */
#include "port/sequence/TextLines.h"

#include "port/sequence/Sequence.h"

#include <cstdint>

namespace port {

// Numbers start at 1 and blank lines are counted too. A newline at the very end does not produce
// an extra empty line.
void forEachLine(std::string_view text, const std::function<void(int, std::string_view)>& take)
{
    int number = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        ++number;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        take(number, line);
    }
}

std::vector<std::string_view> wordsOf(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto start = line.find_first_not_of(" \t", i);
        if (start == std::string_view::npos)
            break;
        // find_first_of gives npos for the last word, which min turns into the end of the line.
        const auto stop = std::min(line.find_first_of(" \t", start), line.size());
        words.push_back(line.substr(start, stop - start));
        i = stop;
    }
    return words;
}

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digits' value, or nullopt past limit.
std::optional<std::uint64_t> digitsValue(std::string_view digits, std::uint64_t limit)
{
    // No digits give 0, which is what a time without a fraction needs.
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so a long run of digits is stopped before value can overflow.
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

} // namespace

// Gives nothing for text that is not a time or is longer than a sequence may last. A unit is
// required except for a bare "0": "5" is refused, as are ".5s" and "1.s".
std::optional<std::chrono::nanoseconds> parseTimeText(std::string_view text)
{
    if (text == "0")
        return std::chrono::nanoseconds(0);
    struct Unit
    {
        std::string_view suffix;
        std::uint64_t nanoseconds;
        std::size_t decimals; // the most a fraction may have: a nanosecond's
    };
    // "10ms" also ends in "s": the longer units are tried first.
    constexpr Unit units[] = {{"ns", 1, 0}, {"us", 1'000, 3}, {"ms", 1'000'000, 6}, {"s", 1'000'000'000, 9}};
    const auto longest = static_cast<std::uint64_t>(longestSequence.count());
    for (const Unit& unit : units) {
        if (!text.ends_with(unit.suffix))
            continue;
        const std::string_view number = text.substr(0, text.size() - unit.suffix.size());
        const auto point = number.find('.');
        const std::string_view whole = number.substr(0, point);
        const std::string_view fraction = point == std::string_view::npos ? "" : number.substr(point + 1);
        if (whole.empty() || (point != std::string_view::npos && fraction.empty()) ||
            fraction.size() > unit.decimals)
            return std::nullopt;
        // Dividing the limit by the unit keeps the multiplication below from overflowing.
        const auto wholeValue = digitsValue(whole, longest / unit.nanoseconds);
        const auto fractionValue = digitsValue(fraction, unit.nanoseconds);
        if (!wholeValue || !fractionValue)
            return std::nullopt;
        // The worth of the fraction's last digit. For "1.5ms" it is 1,000,000 / 10 = 100,000, so
        // the total is 1,000,000 + 5 * 100,000 = 1,500,000 ns.
        std::uint64_t scale = unit.nanoseconds;
        for (std::size_t i = 0; i < fraction.size(); ++i)
            scale /= 10;
        const std::uint64_t total = *wholeValue * unit.nanoseconds + *fractionValue * scale;
        // Still needed after the check on the whole part: "604800.5s" has exactly 7 days before
        // the point, and the fraction takes it past.
        if (total > longest)
            return std::nullopt;
        return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
    }
    return std::nullopt;
}

} // namespace port
