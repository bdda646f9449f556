#include "python/SystemFunctions.h"

#include "port/system/PortList.h"
#include "python/Conversions.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace voltarix_python {

namespace {

py::object textOrNone(const std::string& text)
{
    return text.empty() ? py::object(py::none()) : py::object(py::str(text));
}

// The failing check that says why a port cannot be used, as `list` gives it.
const port::Check* reason(const port::ListedPort& listed)
{
    return listed.diagnosis.usable ? nullptr : port::reasonFor(listed.diagnosis, {});
}

void addPortInfo(py::module_& module)
{
    py::class_<port::ListedPort>(
        module, "PortInfo", "A port found on this machine, with the fields of `voltarix-port list --json`.")
        .def_property_readonly("name", [](const port::ListedPort& p) { return p.info.name; })
        .def_property_readonly(
            "base",
            [](const port::ListedPort& p) {
                return p.info.base ? py::object(py::int_(p.info.base)) : py::none();
            },
            "The base address (int), or None when no file of the kernel gave it.")
        .def_property_readonly("found_in", [](const port::ListedPort& p) { return p.info.foundIn; })
        .def_property_readonly("device", [](const port::ListedPort& p) { return textOrNone(p.info.device); })
        .def_property_readonly("modes", [](const port::ListedPort& p) { return p.info.modes; })
        .def_property_readonly(
            "irq",
            [](const port::ListedPort& p) {
                return p.info.irq ? py::object(py::int_(*p.info.irq)) : py::none();
            },
            "The port's interrupt line (int), or None: then nAck is polled like every other input.")
        .def_property_readonly("usable", [](const port::ListedPort& p) { return p.diagnosis.usable; })
        .def_property_readonly("via", [](const port::ListedPort& p) { return textOrNone(p.diagnosis.via); })
        .def_property_readonly(
            "why",
            [](const port::ListedPort& p) {
                const port::Check* check = reason(p);
                return check ? py::object(py::str(check->detail)) : py::none();
            },
            "Why the port cannot be used now; None when it can.")
        .def_property_readonly(
            "fix",
            [](const port::ListedPort& p) {
                const port::Check* check = reason(p);
                return check ? textOrNone(check->fix) : py::none();
            },
            "What to do about it; None when the port can be used or nothing can be done.")
        .def("__repr__", [](const port::ListedPort& p) {
            return "<voltarix.PortInfo " + p.info.name +
                   (p.diagnosis.usable ? " usable via " + p.diagnosis.via : std::string(" not usable")) + ">";
        });
}

void addDiagnosis(py::module_& module)
{
    py::class_<port::Check>(module, "Check", "One step on the way to the port, as `doctor --json` lists it.")
        .def_readonly("check", &port::Check::check, "A short, stable identifier, such as 'device-access'.")
        .def_readonly("ok", &port::Check::ok)
        .def_readonly("detail", &port::Check::detail)
        .def_property_readonly("fix", [](const port::Check& c) { return textOrNone(c.fix); })
        .def("__repr__", [](const port::Check& c) {
            return "<voltarix.Check " + c.check + (c.ok ? " ok>" : " failed>");
        });
    py::class_<port::Diagnosis>(module, "Diagnosis", "Every check on the way to a port, and the verdict.")
        .def_readonly("checks", &port::Diagnosis::checks)
        .def_readonly("usable", &port::Diagnosis::usable)
        .def_property_readonly("via", [](const port::Diagnosis& d) { return textOrNone(d.via); })
        .def_readonly("verdict", &port::Diagnosis::verdict)
        .def("__repr__", [](const port::Diagnosis& d) { return "<voltarix.Diagnosis " + d.verdict + ">"; });
}

} // namespace

void addSystemFunctions(py::module_& module)
{
    addPortInfo(module);
    addDiagnosis(module);
    module.def(
        "ports", [] { return port::listPorts(); },
        "ports() -> list[PortInfo]\n\n"
        "Every parallel port found on this machine, and whether it can be used now\n"
        "(the fields of `voltarix-port list --json`).");
    module.def(
        "doctor",
        [](const py::object& portName, const py::object& via) {
            return port::examinePort(portTextFrom(portName), via.is_none() ? "" : via.cast<std::string>());
        },
        py::arg("port") = py::none(), py::arg("via") = py::none(),
        "doctor(port=None, via=None) -> Diagnosis\n\n"
        "Every step on the way to the port (as open() takes it; None: the first found),\n"
        "each failure with its fix, and the verdict: `voltarix-port doctor --json`.");
}

} // namespace voltarix_python
