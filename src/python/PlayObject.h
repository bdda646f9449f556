#pragma once

#include "python/ScriptPort.h"

#include <memory>
#include <pybind11/pybind11.h>

namespace voltarix_python {

// Timed outputs for scripts: lines held for a while by whoever owns the port, and sequences
// of timed steps played in a thread of the module's.
pybind11::dict holdPins(const std::shared_ptr<Session>& session, const pybind11::args& pins,
                        const pybind11::handle& level, const pybind11::handle& duration);
pybind11::object play(const std::shared_ptr<Session>& session, const pybind11::handle& steps,
                      std::uint64_t repeat, double speed, bool wait, bool queue);
void addPlayClass(pybind11::module_& module);
// At the interpreter's exit: every play still going is stopped, its lines put back.
void stopAllPlays();

} // namespace voltarix_python
