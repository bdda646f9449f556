#pragma once

#include <pybind11/pybind11.h>

namespace voltarix_python {

// voltarix.open() and the classes it hands out: Port, Trigger and Watch.
void addPortObject(pybind11::module_& module);

} // namespace voltarix_python
