/*
 * Wraps findPin() so that unknown text becomes a usage error instead of null and callers get a
 * reference into the constant pin table, with a stricter second lookup that also refuses a known
 * pin by its direction.
 */
#include "port/basics/PinNames.h"

#include "port/basics/Error.h"
#include "port/basics/Values.h"

#include <string>

namespace port {

namespace {

constexpr const char* outputPinsHint =
    "outputs are pins 2-9 (D0-D7), 1 nStrobe, 14 nAutoFd, 16 nInit, 17 nSelectIn";

} // namespace

const Pin& pinNamed(std::string_view text)
{
    const Pin* pin = findPin(text);
    if (!pin)
        throw Error(ExitCode::Usage,
                    quoted(text) + " is not a pin: a number (1, pin1) or a name (D0, nStrobe)");
    return *pin;
}

const Pin& outputPinNamed(std::string_view text)
{
    const Pin* pin = findPin(text);
    if (!pin)
        throw Error(ExitCode::Usage, quoted(text) + " is not a pin: " + outputPinsHint);
    // Built from the table, not from the typed text: "busy" is reported as "pin 11 (Busy)".
    const std::string which = "pin " + std::to_string(pin->number) + " (" + std::string(pin->name) + ")";
    if (pin->direction == Direction::Input)
        throw Error(ExitCode::Usage, which + " is an input: it cannot be driven; " + outputPinsHint);
    if (pin->direction == Direction::Ground)
        throw Error(ExitCode::Usage, which + " is ground: it cannot be driven; " + outputPinsHint);
    return *pin;
}

} // namespace port
