#pragma once

#include <optional>
#include <pybind11/pybind11.h>
#include <string>
#include <vector>

namespace voltarix_python {

// voltarix.Error (why, fix, exit_code) and beneath it NoAccess (also a PermissionError),
// NoSuchPort (also a FileNotFoundError) and BadValue (also a ValueError); every port::Error
// the library throws reaches Python as one of them. And voltarix.VoltarixWarning, a UserWarning.
void addErrors(pybind11::module_& module);

// Says each warning as a VoltarixWarning, through Python's warnings machinery, where the
// command line prints "voltarix-port: warning: ...". Throws error_already_set where the
// script's filters turn a warning into an error.
void warnAll(const std::vector<std::string>& warnings);
// The same for one warning, where there is one.
void warnOf(const std::optional<std::string>& warning);

} // namespace voltarix_python
