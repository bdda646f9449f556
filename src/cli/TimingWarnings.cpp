/*
 * Prints a timing warning on stderr at once, or nothing if there is none.
 */
#include "cli/TimingWarnings.h"

#include <cstdio>

namespace cli {

void warnOfTiming(const std::optional<std::string>& warning)
{
    if (!warning)
        return;
    std::fprintf(stderr, "voltarix-port: warning: %s\n", warning->c_str());
    std::fflush(stderr);
}

} // namespace cli
