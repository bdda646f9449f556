#pragma once

#include "port/basics/Registers.h"

#include <string>
#include <vector>

namespace cli {

// The registers a command line names, each once, in the order first named; none named:
// the fallback. A name that is no register is a usage error naming it.
std::vector<port::Register> namedRegisters(const std::vector<std::string>& names,
                                           const std::vector<port::Register>& fallback);

} // namespace cli
