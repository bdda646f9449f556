#pragma once

#include "port/timing/StopSignals.h"
#include "python/Released.h"

#include <optional>
#include <pybind11/pybind11.h>

namespace voltarix_python {

// Whether the calling thread is Python's main thread: the only one Python's signal handlers
// run in, so the only one where Ctrl-C may end a wait.
bool inMainThread();
void rememberMainThread();

// While one is alive, in the main thread, SIGINT, SIGTERM and SIGHUP are only recorded (the
// library's loops see that, put every line back and return early); when it goes, Python's
// handlers come back and a recorded signal is delivered again, to them: Ctrl-C becomes
// KeyboardInterrupt, raised by deliver(). Elsewhere it does nothing.
class StopScope
{
public:
    StopScope();
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;
    // Restores Python's handlers and throws what a recorded signal raises in Python.
    void deliver();

private:
    std::optional<port::StopSignals> signals;
};

// Runs work with the interpreter's lock released, Ctrl-C putting the lines back first.
template <class Work> auto stoppable(Work&& work)
{
    StopScope scope;
    auto result = [&] {
        Released released;
        return work();
    }();
    scope.deliver();
    return result;
}

} // namespace voltarix_python
