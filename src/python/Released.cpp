#include "python/Released.h"

#include "python/Stoppable.h"

#include <unistd.h>

namespace voltarix_python {

namespace {

bool interpreterEnding()
{
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

} // namespace

Released::~Released() noexcept(false)
{
    if (interpreterEnding() && !inMainThread())
        for (;;)
            pause();
    PyEval_RestoreThread(state);
}

} // namespace voltarix_python
