#pragma once

#include "port/basics/Pins.h"

#include <chrono>
#include <cstdint>
#include <pybind11/pybind11.h>
#include <string>
#include <vector>

namespace voltarix_python {

// What scripts pass, read as the command line reads what users type, with its messages:
// a register value 0..255, a pin by number or name, a time in seconds.
std::uint8_t byteFrom(const pybind11::handle& value);
const port::Pin& pinFrom(const pybind11::handle& pin);
const port::Pin& outputPinFrom(const pybind11::handle& pin);
// At least one output pin, every one checked before any is touched.
std::vector<const port::Pin*> outputPinsFrom(const pybind11::args& pins);
// A level: True or 1 (high), False or 0 (low), or 'H', 'L', 'high', 'low'.
bool levelFrom(const pybind11::handle& level);
std::chrono::nanoseconds durationFrom(const pybind11::handle& seconds, const char* what);
double seconds(std::chrono::nanoseconds span);
// A -p text from a name ("parport1", "/dev/parport1", "0x378", "sim") or an address (0xD010).
std::string portTextFrom(const pybind11::handle& port);

} // namespace voltarix_python
