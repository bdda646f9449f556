/*
 * Matches a line against fixed literals from left to right, with a cursor that moves past each
 * piece it has read. The order of the steps is therefore the order of the fields in the line, and
 * spaces or reordered keys end the attempt. Both entry points gather the pieces as optionals and
 * hand out a result only once the whole line has matched, so a caller gets a complete request or
 * change, or nothing.
 */
#include "port/owning/PlainLines.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace port {

namespace {

// Walks a line field by field; each step takes what it expects or fails, leaving the line to
// the JSON reading.
class Fields
{
public:
    explicit Fields(std::string_view line) : rest(line) {}

    // Moves the cursor only on a match. plainRequest() relies on this to try one literal after
    // another from the same place.
    bool take(std::string_view literal)
    {
        if (!rest.starts_with(literal))
            return false;
        rest.remove_prefix(literal.size());
        return true;
    }

    // A JSON unsigned integer as written: no sign, no leading zero, no fraction.
    std::optional<std::uint64_t> count()
    {
        const std::string_view digits = rest.substr(0, digitsAhead(rest));
        // JSON allows no leading zero: "0" passes, "007" does not, and "-1" has no digits ahead at
        // all.
        if (digits.empty() || (digits.size() > 1 && digits[0] == '0'))
            return std::nullopt;
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt; // past 64 bits: a float to JSON
        rest.remove_prefix(digits.size());
        return value;
    }

    std::optional<std::uint8_t> byte()
    {
        const auto value = count();
        // The digits of a number such as 256 are already consumed when it is refused here; the
        // callers give up on the line then, so the cursor's place no longer matters.
        if (!value || *value > 255)
            return std::nullopt;
        return static_cast<std::uint8_t>(*value);
    }

    // A JSON number with or without a fraction, no sign or exponent, read as JSON reads it
    // (correctly rounded).
    std::optional<double> number()
    {
        std::size_t length = digitsAhead(rest);
        if (length == 0 || (length > 1 && rest[0] == '0'))
            return std::nullopt;
        // "12.5" has two digits, a point and one more, so length grows from 2 to 4. "12." is
        // refused, as JSON wants a digit after the point.
        if (length < rest.size() && rest[length] == '.') {
            const std::size_t fraction = digitsAhead(rest.substr(length + 1));
            if (fraction == 0)
                return std::nullopt;
            length += 1 + fraction;
        }
        double value = 0;
        // The end is set at length because from_chars would read an exponent by itself: of "1e3"
        // only the 1 is taken, and the "e3" left over fails the next literal.
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + length, value);
        if (error != std::errc() || end != rest.data() + length)
            return std::nullopt;
        rest.remove_prefix(length);
        return value;
    }

    std::optional<Register> registerName()
    {
        if (!take("\""))
            return std::nullopt;
        // The name ends at the next quote and escapes are not decoded; the cursor moves past it
        // even when registerNamed() finds nothing.
        const std::size_t close = rest.find('"');
        if (close == std::string_view::npos)
            return std::nullopt;
        const auto reg = registerNamed(rest.substr(0, close));
        rest.remove_prefix(close + 1);
        return reg;
    }

    bool ended() const { return rest.empty(); }

private:
    static std::size_t digitsAhead(std::string_view text)
    {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9')
            ++n;
        return n;
    }

    // A view into the caller's line, not a copy: that text must outlive this object.
    std::string_view rest;
};

// Milliseconds as the JSON reading takes them (Protocol.cpp): within the bounds, rounded to
// the nanosecond.
std::optional<std::chrono::nanoseconds> milliseconds(Fields& fields, double shortest, double longest)
{
    const auto ms = fields.number();
    if (!ms || !(*ms >= shortest) || !(*ms <= longest))
        return std::nullopt;
    // Rounded rather than cut off, as the product may land just below the whole number: 2.5 ms
    // gives 2500000 ns.
    return std::chrono::nanoseconds(std::llround(*ms * 1e6));
}

// Starts right after "register": and reads what the op still needs; a read has nothing but the
// closing brace left.
std::optional<Request> registerRequest(Fields& fields, Request::Op op)
{
    Request request;
    request.op = op;
    const auto reg = fields.registerName();
    if (!reg)
        return std::nullopt;
    request.reg = *reg;
    if (op == Request::Op::Write) {
        const auto value = fields.take(",\"value\":") ? fields.byte() : std::nullopt;
        if (!value)
            return std::nullopt;
        request.value = *value;
    }
    if (op == Request::Op::Update) {
        const auto mask = fields.take(",\"mask\":") ? fields.byte() : std::nullopt;
        // Each step runs only if the one before gave a value, so testing bits alone also vouches
        // for mask.
        const auto bits = mask && fields.take(",\"bits\":") ? fields.byte() : std::nullopt;
        if (!bits)
            return std::nullopt;
        request.mask = *mask;
        request.bits = *bits;
    }
    if (!fields.take("}") || !fields.ended())
        return std::nullopt;
    return request;
}

// Wants all three fields. A trigger without "reset" is valid too, but goes to the JSON reading,
// which fills in 0.
std::optional<Request> triggerRequest(Fields& fields)
{
    Request request;
    request.op = Request::Op::Trigger;
    const auto code = fields.byte();
    const auto width = code && fields.take(",\"width\":")
                           ? milliseconds(fields, shortestTriggerMs, longestTriggerMs)
                           : std::nullopt;
    const auto reset = width && fields.take(",\"reset\":") ? fields.byte() : std::nullopt;
    if (!reset || !fields.take("}") || !fields.ended())
        return std::nullopt;
    request.code = *code;
    request.duration = *width;
    request.reset = *reset;
    return request;
}

} // namespace

std::optional<Request> plainRequest(std::string_view line)
{
    Fields fields(line);
    // A line over the limit is turned away before any field is read, and the JSON reading words
    // the refusal.
    if (line.size() > maxLineLength || !fields.take("{\"op\":\""))
        return std::nullopt;
    if (fields.take("read\",\"register\":"))
        return registerRequest(fields, Request::Op::Read);
    if (fields.take("write\",\"register\":"))
        return registerRequest(fields, Request::Op::Write);
    if (fields.take("update\",\"register\":"))
        return registerRequest(fields, Request::Op::Update);
    if (fields.take("trigger\",\"code\":"))
        return triggerRequest(fields);
    for (const Request::Op op : {Request::Op::Hello, Request::Op::Holds}) {
        // Works on a copy, as a matching literal with more text behind it would have moved the
        // shared cursor.
        Fields again = fields;
        if (again.take(op == Request::Op::Hello ? "hello\"}" : "holds\"}") && again.ended()) {
            Request request;
            request.op = op;
            return request;
        }
    }
    return std::nullopt;
}

std::optional<SubscriptionLine> plainChangeLine(std::string_view line)
{
    Fields fields(line);
    SubscriptionLine change;
    change.kind = SubscriptionLine::Kind::Change;
    const auto seq = fields.take("{\"seq\":") ? fields.count() : std::nullopt;
    const auto time = seq && fields.take(",\"time_ns\":") ? fields.count() : std::nullopt;
    // The sequence number may use all 64 bits, but the time is kept signed, so a value past its
    // largest would turn negative in the cast below.
    if (!time || *time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const auto reg = fields.take(",\"register\":") ? fields.registerName() : std::nullopt;
    const auto value = reg && fields.take(",\"value\":") ? fields.byte() : std::nullopt;
    const auto changed = value && fields.take(",\"changed\":") ? fields.byte() : std::nullopt;
    if (!changed || !fields.take("}") || !fields.ended())
        return std::nullopt;
    change.seq = *seq;
    change.timeNs = static_cast<std::int64_t>(*time);
    change.values.push_back({*reg, *value});
    change.changed = *changed;
    return change;
}

} // namespace port
