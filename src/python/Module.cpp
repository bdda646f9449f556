#include "python/Errors.h"
#include "python/EventRun.h"
#include "python/PlayObject.h"
#include "python/PortObject.h"
#include "python/Released.h"
#include "python/Stoppable.h"
#include "python/SystemFunctions.h"
#include "python/WatchRun.h"

#include <pybind11/pybind11.h>

// The compiled part of the voltarix package: bindings on the port library, no logic of its
// own. The package's __init__ imports everything from here.
namespace py = pybind11;

PYBIND11_MODULE(_voltarix, module)
{
    module.doc() =
        "The parallel port from Python: the voltarix port library's ports, doctor, registers, pins, "
        "pulses, watch and triggers.";
    module.attr("__version__") = VOLTARIX_PYTHON_VERSION;
    voltarix_python::rememberMainThread();
    voltarix_python::addErrors(module);
    voltarix_python::addSystemFunctions(module);
    voltarix_python::addPortObject(module);
    // Before Python stops its daemon threads: the watches they iterate end cleanly first.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        voltarix_python::noteInterpreterExit();
        voltarix_python::Released released;
        voltarix_python::WatchRun::cancelAll();
        voltarix_python::EventRun::cancelAll();
        voltarix_python::stopAllPlays();
    }));
}
