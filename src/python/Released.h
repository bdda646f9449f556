#pragma once

#include <pybind11/pybind11.h>

namespace voltarix_python {

// The interpreter's lock let go while the port works, taken back at the end of the scope.
// Taken back in a destructor that may throw: a daemon thread that asks for the lock while the
// interpreter ends is ended by Python with a forced unwind, which a noexcept destructor (as
// pybind11's own is) would turn into std::terminate, aborting the script at its exit.
class Released
{
public:
    Released() : state(PyEval_SaveThread()) {}
    ~Released() noexcept(false) { PyEval_RestoreThread(state); }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    PyThreadState* state;
};

} // namespace voltarix_python
