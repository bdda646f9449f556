#pragma once

#include "port/basics/Pins.h"

#include <string_view>

namespace port {

// The pin a text names, as findPin() reads it, or Error(ExitCode::Usage) saying what a pin is.
const Pin& pinNamed(std::string_view text);
// The same for a pin to drive: an input or ground pin is refused, naming the outputs.
const Pin& outputPinNamed(std::string_view text);

} // namespace port
