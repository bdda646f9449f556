#pragma once

#include <pybind11/pybind11.h>

namespace voltarix_python {

// voltarix.Error (why, fix, exit_code) and beneath it NoAccess, NoSuchPort and BadValue
// (also a ValueError); every port::Error the library throws reaches Python as one of them.
void addErrors(pybind11::module_& module);

} // namespace voltarix_python
