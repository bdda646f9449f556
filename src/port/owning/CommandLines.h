#pragma once

#include <string>

namespace port {

// A process's command line as ps shows it, cut to a line's worth: what a user looks for to
// find or end it. entry: "self", or a process ID. Empty once the process is gone.
std::string commandLineOf(const std::string& entry);

// "PID 123 (voltarix-port -p sim play a.steps)", or "PID 123" when its command line is unknown.
std::string processText(long pid);

} // namespace port
