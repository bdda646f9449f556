#include "python/CallArguments.h"

#include <string>

namespace py = pybind11;

namespace voltarix_python {

CallArguments::CallArguments(const char* function, std::initializer_list<const char*> parameters)
    : function(function)
{
    // Never released: a static instance outlives the interpreter, which must not be touched then.
    for (const char* name : parameters)
        names.push_back(PyUnicode_InternFromString(name));
}

void CallArguments::match(const py::args& args, const py::kwargs& kwargs, std::size_t required,
                          std::span<py::handle> given) const
{
    // Made only for a message: the call itself allocates nothing.
    const auto refuse = [this](const std::string& what) {
        return py::type_error(std::string(function) + "() " + what);
    };
    const auto positional = static_cast<std::size_t>(PyTuple_GET_SIZE(args.ptr()));
    if (positional > names.size())
        throw refuse("takes at most " + std::to_string(names.size()) + " arguments but " +
                     std::to_string(positional) + " were given");
    std::size_t byName = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* keyword = kwargs ? PyDict_GetItemWithError(kwargs.ptr(), names[i].ptr()) : nullptr;
        if (!keyword && PyErr_Occurred())
            throw py::error_already_set();
        if (keyword && i < positional)
            throw refuse("got multiple values for argument '" + names[i].cast<std::string>() + "'");
        byName += keyword ? 1 : 0;
        given[i] = i < positional ? py::handle(PyTuple_GET_ITEM(args.ptr(), i)) : py::handle(keyword);
        if (!given[i] && i < required)
            throw refuse("missing required argument: '" + names[i].cast<std::string>() + "'");
    }
    if (kwargs && byName != static_cast<std::size_t>(PyDict_GET_SIZE(kwargs.ptr())))
        for (const auto& [key, value] : kwargs) {
            bool known = false;
            for (const py::handle& name : names)
                known = known || key.equal(name);
            if (!known)
                throw refuse("got an unexpected keyword argument '" + py::str(key).cast<std::string>() + "'");
        }
}

} // namespace voltarix_python
