/*
 * Parses typed numbers, addresses, durations and counts, and quotes text for messages. The numeric
 * parsers share digitsUpTo(), which takes the largest allowed value and checks it while reading,
 * so a narrowing cast afterwards cannot lose bits. An empty optional means refusal without a
 * reason; the public parser then throws with the text and the forms it expects.
 */
#include "port/basics/Values.h"

#include "port/basics/Error.h"

#include <cstdio>
#include <limits>
#include <optional>

namespace port {

namespace {

constexpr std::string_view numberForms = "(decimal, 0x or $ hexadecimal, 0b binary)";

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Larger than any base used here, so the caller's digit test refuses the character.
    return 99;
}

// Digits in the given base, every one of them, none missing, at most max; else nothing.
// Stops as soon as the value passes max, so a text of any length cannot overflow.
std::optional<std::uint64_t> digitsUpTo(std::string_view digits, unsigned base, std::uint64_t max)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = digitValue(c);
        // The second test keeps the unsigned subtraction below from wrapping when a digit alone
        // exceeds max.
        if (digit >= static_cast<int>(base) || static_cast<unsigned>(digit) > max)
            return std::nullopt;
        // Asks whether value * base + digit would pass max without computing it. With max 255 and
        // value 25, digit 5 passes as 25 <= 25, but digit 6 fails as 25 > 24.
        if (value > (max - static_cast<unsigned>(digit)) / base)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

bool startsWith(std::string_view text, std::string_view lower, std::string_view upper)
{
    return text.starts_with(lower) || text.starts_with(upper);
}

// A whole number in any of the forms users type: 255, 0xFF, $FF, 0b11111111.
std::optional<std::uint64_t> numberUpTo(std::string_view text, std::uint64_t max)
{
    // A bare "0x" leaves no digits and is refused. A leading zero alone has no meaning: "010"
    // falls through to decimal and gives 10.
    if (startsWith(text, "0x", "0X"))
        return digitsUpTo(text.substr(2), 16, max);
    if (startsWith(text, "0b", "0B"))
        return digitsUpTo(text.substr(2), 2, max);
    if (text.starts_with('$'))
        return digitsUpTo(text.substr(1), 16, max);
    return digitsUpTo(text, 10, max);
}

[[noreturn]] void refuse(std::string_view text, std::string_view expected)
{
    throw Error(ExitCode::Usage, quoted(text) + " is not " + std::string(expected));
}

} // namespace

std::uint8_t parseByte(std::string_view text)
{
    const auto value = numberUpTo(text, 0xFF);
    if (!value)
        refuse(text, "a value from 0 to 255 " + std::string(numberForms));
    return static_cast<std::uint8_t>(*value);
}

std::uint16_t parseAddress(std::string_view text)
{
    constexpr std::uint64_t highest = 0xFFFD; // the control register at base+2 must still fit
    const auto value = numberUpTo(text, highest);
    if (!value || *value == 0)
        refuse(text, "a port address from 0x1 to 0xFFFD " + std::string(numberForms));
    return static_cast<std::uint16_t>(*value);
}

std::chrono::nanoseconds parseDuration(std::string_view text)
{
    struct Unit
    {
        std::string_view suffix;
        std::uint64_t nanoseconds;
    };
    // "10ms" also ends in "s": the longer units are tried first.
    constexpr Unit units[] = {
        {"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}, {"min", 60'000'000'000}};
    // The signed maximum, since the result is stored in a signed count.
    constexpr auto longest =
        static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
    if (text == "0")
        return std::chrono::nanoseconds(0);
    for (const Unit& unit : units) {
        if (!text.ends_with(unit.suffix))
            continue;
        // Dividing the limit by the unit makes the later multiplication fit: for "min" the largest
        // count is 153722867.
        const auto count =
            digitsUpTo(text.substr(0, text.size() - unit.suffix.size()), 10, longest / unit.nanoseconds);
        // The suffix matched but the digits did not, as in "1.5ms" or "ms"; trying further units
        // would not help.
        if (!count)
            break;
        return std::chrono::nanoseconds(
            static_cast<std::chrono::nanoseconds::rep>(*count * unit.nanoseconds));
    }
    refuse(text,
           "a duration: a whole number and its unit, ns, us, ms, s or min (such as 10us, 1ms, 2s, 10min)");
}

std::uint64_t parseCount(std::string_view text)
{
    const auto value = digitsUpTo(text, 10, std::numeric_limits<std::uint64_t>::max());
    if (!value || *value == 0)
        refuse(text, "a count: a whole decimal number from 1");
    return *value;
}

std::string quoted(std::string_view text)
{
    constexpr std::size_t longest = 64;
    std::string shown = "'";
    for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
        // Made unsigned so that bytes from 0x80 up are not negative and taken for control
        // characters; they are shown unchanged.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            // Room for four characters, such as \x1b, and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    // The limit counts bytes of the input, so escapes can make the shown text longer than 64
    // characters.
    if (text.size() > longest)
        shown += "...";
    return shown + "'";
}

} // namespace port
