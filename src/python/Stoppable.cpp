#include "python/Stoppable.h"

#include <csignal>

namespace py = pybind11;

namespace voltarix_python {

namespace {

unsigned long mainThread = 0;

} // namespace

void rememberMainThread()
{
    mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

bool inMainThread()
{
    return PyThread_get_thread_ident() == mainThread;
}

StopScope::StopScope()
{
    if (!inMainThread())
        return;
    port::clearStopRequest();
    signals.emplace();
}

StopScope::~StopScope() = default;

void StopScope::deliver()
{
    if (!signals)
        return;
    signals.reset();
    const int signal = port::stopSignal();
    if (signal == 0)
        return;
    port::clearStopRequest();
    std::raise(signal);
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

} // namespace voltarix_python
