#pragma once

namespace port {

// Lets other threads have this processor while this one waits for one of them, in a loop that
// looks again after each call.
void yieldProcessor();

} // namespace port
