#pragma once

#include <pybind11/pybind11.h>

namespace voltarix_python {

// voltarix.ports() and voltarix.doctor(), with the fields of `list --json` and `doctor --json`.
void addSystemFunctions(pybind11::module_& module);

} // namespace voltarix_python
