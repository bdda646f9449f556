#include "python/Errors.h"
#include "python/PortObject.h"
#include "python/Stoppable.h"
#include "python/SystemFunctions.h"

#include <pybind11/pybind11.h>

// The compiled part of the voltarix package: bindings on the port library, no logic of its
// own. The package's __init__ imports everything from here.
PYBIND11_MODULE(_voltarix, module)
{
    module.doc() =
        "The parallel port from Python: the voltarix port library's ports, doctor, registers, pins, "
        "pulses, watch and triggers.";
    voltarix_python::rememberMainThread();
    voltarix_python::addErrors(module);
    voltarix_python::addSystemFunctions(module);
    voltarix_python::addPortObject(module);
}
