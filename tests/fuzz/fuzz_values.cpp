// What users type on the companion's command line: every text is either a value, address,
// duration, count or pin exactly as a plain model of the accepted forms says, or refused
// with a usage error whose message starts with the text, quoted.

#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/basics/Values.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Big = unsigned __int128;
constexpr Big tooBig = Big(1) << 100;

// Digits of the base, at least one, read with saturation; nothing when any other character.
std::optional<Big> digits(std::string_view text, int base)
{
    if (text.empty())
        return std::nullopt;
    Big value = 0;
    for (char c : text) {
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        const std::string_view all = "0123456789abcdef";
        const auto digit = all.substr(0, static_cast<std::size_t>(base)).find(lower);
        if (digit == std::string_view::npos)
            return std::nullopt;
        value = std::min(tooBig, value * static_cast<unsigned>(base) + digit);
    }
    return value;
}

std::optional<Big> number(std::string_view text)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return digits(text.substr(2), 16);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B'))
        return digits(text.substr(2), 2);
    if (!text.empty() && text[0] == '$')
        return digits(text.substr(1), 16);
    return digits(text, 10);
}

std::optional<Big> nanoseconds(std::string_view text)
{
    if (text == "0")
        return 0;
    for (auto [unit, scale] : {std::pair<const char*, Big>{"ns", 1},
                               {"us", 1000},
                               {"ms", 1000000},
                               {"s", 1000000000},
                               {"min", Big(60) * 1000000000}}) {
        const std::string_view u = unit;
        if (text.size() > u.size() && text.ends_with(u)) {
            const auto count = digits(text.substr(0, text.size() - u.size()), 10);
            if (count && *count <= Big(INT64_MAX) / scale) // never a product past 128 bits
                return *count * scale;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// The connector's pin for a text: 1-25 or pin1-pin25 (no leading zero), or a line's name.
int pinNumber(std::string_view text)
{
    static const char* const names[] = {"nstrobe", "d0",      "d1",     "d2",    "d3",       "d4",
                                        "d5",      "d6",      "d7",     "nack",  "busy",     "paperout",
                                        "select",  "nautofd", "nerror", "ninit", "nselectin"};
    const std::string lower = lowered(text);
    for (int i = 0; i < 17; ++i)
        if (lower == names[i])
            return i + 1;
    std::string_view digitsPart = lower;
    if (digitsPart.starts_with("pin") && digitsPart.size() > 3)
        digitsPart.remove_prefix(3);
    if (digitsPart.empty() || digitsPart[0] == '0' || digitsPart.size() > 2)
        return 0;
    const auto n = digits(digitsPart, 10);
    return n && *n >= 1 && *n <= 25 ? static_cast<int>(*n) : 0;
}

// Runs a parser; checks it took exactly the model's value, or refused with the text named.
template <typename Parse> void check(std::string_view text, std::optional<Big> expected, Parse parse)
{
    try {
        const Big value = static_cast<Big>(parse(text));
        if (!expected || *expected != value)
            std::abort();
    } catch (const port::Error& e) {
        const std::string message = e.what();
        if (expected || e.code() != port::ExitCode::Usage ||
            !message.starts_with(port::quoted(text) + " is not "))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = number(text);
    check(text, value && *value <= 255 ? value : std::nullopt, port::parseByte);
    check(text, value && *value >= 1 && *value <= 0xFFFD ? value : std::nullopt, port::parseAddress);
    const auto count = digits(text, 10);
    check(text, count && *count >= 1 && *count <= UINT64_MAX ? count : std::nullopt, port::parseCount);
    check(text, nanoseconds(text), [](std::string_view t) { return port::parseDuration(t).count(); });

    const port::Pin* pin = port::findPin(text);
    if ((pin ? pin->number : 0) != pinNumber(text))
        std::abort();
    if (pin && pin->direction != port::Direction::Ground && port::findPin(pin->name) != pin)
        std::abort();
    // A message shows no control character, however the text was made.
    for (char c : port::quoted(text))
        if ((static_cast<unsigned char>(c) < 0x20 || c == 0x7F))
            std::abort();
    return 0;
}
