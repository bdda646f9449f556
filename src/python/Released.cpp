#include "python/Released.h"

#include "python/Stoppable.h"

#include <atomic>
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

// Set by the module's exit handler. Only daemon threads are left then (Python waits for the
// others first), and one woken by the exit handler's cancelling would otherwise ask for the
// interpreter's lock just as the interpreter ends, which unwinds it by force.
std::atomic<bool> exitBegun{false};

} // namespace

void noteInterpreterExit()
{
    exitBegun = true;
}

Released::~Released() noexcept(false)
{
    if ((exitBegun || interpreterEnding()) && !inMainThread())
        for (;;)
            pause();
    PyEval_RestoreThread(state);
}

} // namespace voltarix_python
