#pragma once

#include "cli/Context.h"
#include "port/access/Port.h"
#include "port/basics/Registers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// --for, --hold and --background, as high, low and write take them.
struct HoldOptions
{
    std::string forText; // --for as typed
    bool hold = false;
    bool background = false;
    std::optional<std::chrono::nanoseconds> duration; // --for, once checked

    bool holding() const { return duration || hold; }
};

void addHoldOptions(CLI::App& command, HoldOptions& options);
// Refuses (Error, Usage) what cannot be done, before anything is touched; fills duration.
void checkHoldOptions(HoldOptions& options);

// One register's bits to set.
struct OutputChange
{
    port::Register reg = port::Register::Data;
    std::uint8_t mask = 0;
    std::uint8_t bits = 0;
};
// Prints what one change did: the port, which change (its index) and the value written.
using ChangeReport = std::function<void(port::Port& port, std::size_t change, std::uint8_t value)>;

// Sets the changes held as the options ask: for a while, timed by the port's owner (this
// process when nobody else owns it), or until Ctrl-C or SIGTERM with the port owned here.
void runHeld(Context& context, const HoldOptions& options, const std::vector<OutputChange>& changes,
             const ChangeReport& report);

// Says, once a command, that the control lines just set will not stay (see
// port::controlLinesResetByNextClaim) and how to keep them.
void warnIfControlLinesReset(const port::Port& port, port::Register reg);

} // namespace cli
