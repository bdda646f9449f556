#pragma once

#include <string>

namespace port {

// The whole text of a file to play, read before anything is touched: path, or "-" for the
// standard input. Throws Error(ExitCode::Usage) for a file that cannot be read, and for one
// larger than 64 MiB (surely not a file to play).
std::string readPlayText(const std::string& path);

} // namespace port
