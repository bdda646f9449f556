#include "python/Conversions.h"

#include "port/basics/Error.h"
#include "port/basics/PinNames.h"
#include "port/basics/Values.h"

#include <cctype>
#include <cmath>

namespace py = pybind11;

namespace voltarix_python {

namespace {

// The text a value shows in a message: what the user wrote, as Python writes it.
std::string shown(const py::handle& value)
{
    return py::str(py::repr(value)).cast<std::string>();
}

bool isInteger(const py::handle& value)
{
    return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr());
}

} // namespace

std::uint8_t byteFrom(const py::handle& value)
{
    if (isInteger(value)) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow == 0 && number >= 0 && number <= 255)
            return static_cast<std::uint8_t>(number);
        return port::parseByte(shown(value)); // throws the command line's message
    }
    if (py::isinstance<py::str>(value))
        return port::parseByte(value.cast<std::string>());
    throw py::type_error("a register value is an int from 0 to 255 (or a text such as '0x81'), not " +
                         shown(value));
}

const port::Pin& pinFrom(const py::handle& pin)
{
    if (isInteger(pin) || py::isinstance<py::str>(pin))
        return port::pinNamed(py::str(pin).cast<std::string>());
    throw py::type_error("a pin is a number (2) or a name ('D0', 'nStrobe'), not " + shown(pin));
}

const port::Pin& outputPinFrom(const py::handle& pin)
{
    if (isInteger(pin) || py::isinstance<py::str>(pin))
        return port::outputPinNamed(py::str(pin).cast<std::string>());
    throw py::type_error("a pin is a number (2) or a name ('D0', 'nStrobe'), not " + shown(pin));
}

bool levelFrom(const py::handle& level)
{
    if (PyBool_Check(level.ptr()))
        return level.cast<bool>();
    if (isInteger(level)) {
        const py::int_ number = py::reinterpret_borrow<py::int_>(level);
        if (number.equal(py::int_(0)) || number.equal(py::int_(1)))
            return number.equal(py::int_(1));
    }
    if (py::isinstance<py::str>(level)) {
        std::string text = level.cast<std::string>();
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (text == "h" || text == "high" || text == "1")
            return true;
        if (text == "l" || text == "low" || text == "0")
            return false;
    }
    throw port::Error(port::ExitCode::Usage,
                      shown(level) + " is not a level: True or 1 (high), False or 0 (low), 'H' or 'L'");
}

std::vector<const port::Pin*> outputPinsFrom(const py::args& pins)
{
    std::vector<const port::Pin*> chosen;
    for (const py::handle& pin : pins)
        chosen.push_back(&outputPinFrom(pin));
    if (chosen.empty())
        throw port::Error(port::ExitCode::Usage,
                          "name at least one pin: a number (2) or a name ('D0', 'nStrobe')");
    return chosen;
}

std::chrono::nanoseconds durationFrom(const py::handle& value, const char* what)
{
    if (!(isInteger(value) || PyFloat_Check(value.ptr())))
        throw py::type_error(std::string(what) + " is a number of seconds (0.005 for 5 ms), not " +
                             shown(value));
    const double given = value.cast<double>();
    constexpr double longest = 9.2e9; // nanoseconds in a signed 64-bit count: about 292 years
    if (!std::isfinite(given) || given < 0 || given > longest)
        throw port::Error(port::ExitCode::Usage, shown(value) + " is not a time in seconds for " + what +
                                                     ": a number from 0 (0.005 is 5 ms)");
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(given * 1e9)));
}

double seconds(std::chrono::nanoseconds span)
{
    return static_cast<double>(span.count()) / 1e9;
}

std::string portTextFrom(const py::handle& port)
{
    if (port.is_none())
        return {};
    if (isInteger(port)) {
        // An address, as scripts carry it from other systems: 0xD010, 888. Read as the
        // command line reads its decimal form, with the same message when out of range.
        return std::to_string(port::parseAddress(shown(port)));
    }
    if (py::isinstance<py::str>(port))
        return port.cast<std::string>();
    throw py::type_error("a port is a name ('parport1', '/dev/parport1', 'sim') or an address (0x378), not " +
                         shown(port));
}

} // namespace voltarix_python
