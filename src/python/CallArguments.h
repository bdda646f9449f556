#pragma once

#include <initializer_list>
#include <pybind11/pybind11.h>
#include <span>
#include <vector>

namespace voltarix_python {

// A call's arguments matched to their names as Python matches them (positional first, then by
// keyword), for a function called often enough that pybind11's own matching shows: it makes a
// tuple and a dict of the arguments and a string for each name looked up, at every call. Here
// the call comes the interpreter's vector way (the arguments in place, the keywords' names
// apart) and the names are made once, interned, so that each is found by its address.
class CallArguments
{
public:
    // function: its name in messages. names: its parameters, in order.
    CallArguments(const char* function, std::initializer_list<const char*> names);

    // Each parameter's argument into given (as many as names), a null handle where the call
    // gave none; required: how many of the first parameters must be given. Throws
    // py::type_error as Python does for too many, repeated, unknown or missing arguments.
    // args: the positional arguments, then the keywords' values; keywords: their names (a
    // tuple), or null.
    void match(PyObject* const* args, std::size_t positional, PyObject* keywords, std::size_t required,
               std::span<pybind11::handle> given) const;

private:
    const char* function;
    std::vector<pybind11::handle> names; // interned, kept for the process's life
};

} // namespace voltarix_python
