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

void CallArguments::match(PyObject* const* args, std::size_t positional, PyObject* keywords,
                          std::size_t required, std::span<py::handle> given) const
{
    // Made only for a message: the call itself allocates nothing.
    const auto refuse = [this](const std::string& what) {
        return py::type_error(std::string(function) + "() " + what);
    };
    if (positional > names.size())
        throw refuse("takes at most " + std::to_string(names.size()) + " arguments but " +
                     std::to_string(positional) + " were given");
    for (std::size_t i = 0; i < names.size(); ++i)
        given[i] = i < positional ? py::handle(args[i]) : py::handle();
    const auto byName = keywords ? static_cast<std::size_t>(PyTuple_GET_SIZE(keywords)) : 0;
    const auto indexOf = [this](PyObject* key) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (key == names[i].ptr())
                return i;
        // A name made at run time (a dict's, by **) may not be the interned one: then by its text.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (PyUnicode_Compare(key, names[i].ptr()) == 0)
                return i;
        return names.size();
    };
    for (std::size_t k = 0; k < byName; ++k) {
        PyObject* key = PyTuple_GET_ITEM(keywords, k);
        const std::size_t i = indexOf(key);
        if (i == names.size())
            throw refuse("got an unexpected keyword argument '" + py::str(key).cast<std::string>() + "'");
        if (given[i])
            throw refuse("got multiple values for argument '" + names[i].cast<std::string>() + "'");
        given[i] = args[positional + k];
    }
    for (std::size_t i = 0; i < required; ++i)
        if (!given[i])
            throw refuse("missing required argument: '" + names[i].cast<std::string>() + "'");
}

} // namespace voltarix_python
