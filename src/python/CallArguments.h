#pragma once

#include <initializer_list>
#include <pybind11/pybind11.h>
#include <span>
#include <vector>

namespace voltarix_python {

// A call's arguments matched to their names as Python matches them (positional first, then by
// keyword), for a function called often enough that pybind11's own matching shows: it copies
// the keywords' dict and makes a string for each name looked up, at every call. Here the names
// are made once, interned, and looked up as the interpreter's own keywords are.
class CallArguments
{
public:
    // function: its name in messages. names: its parameters, in order.
    CallArguments(const char* function, std::initializer_list<const char*> names);

    // Each parameter's argument into given (as many as names), a null handle where the call
    // gave none; required: how many of the first parameters must be given. Throws
    // py::type_error as Python does for too many, repeated, unknown or missing arguments.
    void match(const pybind11::args& args, const pybind11::kwargs& kwargs, std::size_t required,
               std::span<pybind11::handle> given) const;

private:
    const char* function;
    std::vector<pybind11::handle> names; // interned, kept for the process's life
};

} // namespace voltarix_python
