#pragma once

namespace cli {

// --background: the command goes on in a process of its own, out of the terminal's session.
// This process waits until that one says it is in place (the lines set, the port owned or
// the owner asked), prints its PID and how to stop it, and exits 0; where the other process
// fails first, this one exits with its status, its error said on stderr. Never returns.
// In the process that goes on, it returns.
void goToBackground(bool json);

// In the process that went on: it is in place. Its output is flushed and goes nowhere from
// here on, so that a caller reading this program's output to its end is not kept waiting.
// Does nothing in a process that was not sent to the background.
void backgroundInPlace();

} // namespace cli
