#pragma once

#include <pybind11/pybind11.h>

namespace voltarix_python {

// Called by the module's exit handler: from then on, a thread other than the main one that
// comes back from the port (only daemon threads are left) waits for good, as below.
void noteInterpreterExit();

// The interpreter's lock let go while the port works, taken back at the end of the scope.
// A thread other than the main one (which ends the interpreter and may still use the port while
// it does) that comes back while the interpreter ends must not ask for the lock: Python
// would end it with a forced unwind. So it waits there until the process is gone, as Python's
// own daemon threads do from 3.14 on. Where the interpreter starts ending between that check
// and the asking, the forced unwind comes all the same: the destructor lets it through (a
// noexcept one, as pybind11's own is, would turn it into std::terminate at the script's exit).
class Released
{
public:
    Released() : state(PyEval_SaveThread()) {}
    ~Released() noexcept(false);
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    PyThreadState* state;
};

} // namespace voltarix_python
