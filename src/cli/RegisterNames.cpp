/*
 * Turns the register names given on a command line into registers, stopping at the first unknown
 * one.
 */
#include "cli/RegisterNames.h"

#include "port/basics/Error.h"
#include "port/basics/Values.h"

#include <algorithm>

namespace cli {

std::vector<port::Register> namedRegisters(const std::vector<std::string>& names,
                                           const std::vector<port::Register>& fallback)
{
    std::vector<port::Register> registers;
    for (const std::string& name : names) {
        const auto reg = port::registerNamed(name);
        if (!reg)
            throw port::Error(port::ExitCode::Usage,
                              port::quoted(name) + " is not a register: use data, status or control");
        // Searching the result keeps the order of first mention, which a sorted set would lose:
        // status, data, status gives status, data.
        if (std::find(registers.begin(), registers.end(), *reg) == registers.end())
            registers.push_back(*reg);
    }
    return registers.empty() ? fallback : registers;
}

} // namespace cli
