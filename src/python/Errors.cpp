#include "python/Errors.h"

#include "port/basics/Error.h"
#include "port/basics/SettingWords.h"

#include <cerrno>
#include <string>

namespace py = pybind11;

namespace voltarix_python {

namespace {

struct ErrorTypes
{
    PyObject* error = nullptr;
    PyObject* noAccess = nullptr;
    PyObject* noSuchPort = nullptr;
    PyObject* badValue = nullptr;
    PyObject* warning = nullptr;
};
ErrorTypes types; // created once, at import; alive as long as the interpreter

py::tuple bothOf(PyObject* first, PyObject* second)
{
    return py::make_tuple(py::reinterpret_borrow<py::object>(first),
                          py::reinterpret_borrow<py::object>(second));
}

PyObject* newType(py::module_& module, const char* name, const char* doc, PyObject* bases)
{
    const std::string qualified = std::string("voltarix.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    if (!type)
        throw py::error_already_set();
    module.add_object(name, py::reinterpret_borrow<py::object>(type));
    return type;
}

PyObject* typeFor(port::ExitCode code)
{
    switch (code) {
    case port::ExitCode::Usage:
        return types.badValue;
    case port::ExitCode::NoAccess:
        return types.noAccess;
    case port::ExitCode::NoPort:
        return types.noSuchPort;
    default:
        return types.error;
    }
}

// The message the command line prints, fix included, so that a traceback says what to do.
void raise(const port::Error& error)
{
    std::string text = error.what();
    if (!error.fix().empty())
        text += "\n  fix: " + error.fix();
    py::object type = py::reinterpret_borrow<py::object>(typeFor(error.code()));
    py::object instance = type(text);
    instance.attr("why") = py::str(error.what());
    instance.attr("fix") = error.fix().empty() ? py::object(py::none()) : py::object(py::str(error.fix()));
    instance.attr("exit_code") = static_cast<int>(error.code());
    // As the OSError the system would give: `except OSError` and errno checks work on it.
    if (error.code() == port::ExitCode::NoPort)
        instance.attr("errno") = ENOENT;
    else if (error.code() == port::ExitCode::NoAccess)
        instance.attr("errno") = EACCES;
    PyErr_SetObject(type.ptr(), instance.ptr());
}

} // namespace

void addErrors(py::module_& module)
{
    // A fix names what a script writes: via="ppdev", not the command line's --via ppdev.
    port::useSettingWords({[](std::string_view setting, std::string_view value) {
                               return std::string(setting) + "=\"" + std::string(value) + "\"";
                           },
                           [](std::string_view setting) { return std::string(setting); }});
    types.error = newType(module, "Error",
                          "A failure on the way to the port or on it.\n\n"
                          "why: what happened; fix: what to do (None when nothing can be done);\n"
                          "exit_code: the exit status voltarix-port gives for the same failure.",
                          nullptr);
    types.noAccess = newType(module, "NoAccess",
                             "The port exists but may not be reached this way (exit_code 3); fix says how.\n"
                             "Also a PermissionError (errno EACCES).",
                             bothOf(types.error, PyExc_PermissionError).ptr());
    types.noSuchPort = newType(module, "NoSuchPort",
                               "No port by that name or address (exit_code 4).\n"
                               "Also a FileNotFoundError (errno ENOENT).",
                               bothOf(types.error, PyExc_FileNotFoundError).ptr());
    types.badValue =
        newType(module, "BadValue",
                "A value, pin or duration the port cannot take (exit_code 2); nothing was touched.",
                bothOf(types.error, PyExc_ValueError).ptr());
    types.warning = newType(module, "VoltarixWarning",
                            "What voltarix-port prints as a warning: the port works, but look at this.",
                            PyExc_UserWarning);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const port::Error& error) {
            raise(error);
        }
    });
}

void warnAll(const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings)
        if (PyErr_WarnEx(types.warning, warning.c_str(), 1) != 0)
            throw py::error_already_set();
}

void warnOf(const std::optional<std::string>& warning)
{
    if (warning)
        warnAll({*warning});
}

} // namespace voltarix_python
