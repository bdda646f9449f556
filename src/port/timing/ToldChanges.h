#pragma once

#include "port/basics/Registers.h"
#include "port/timing/Wait.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace port {

// A register written by someone else while a watch let them at the port (the clients of the
// program that owns it), with the time of the write.
struct ToldChange
{
    Clock::time_point t;
    Register reg;
    std::uint8_t value;
};

// The writes made through a port's owner, told to a watch of the owner's own as they are made:
// a code held for a few milliseconds and reset between two of its samples is logged all the
// same. Told from the threads that write, taken by the watch's.
class ToldChanges
{
public:
    void tell(Register reg, std::uint8_t value);
    // Moves the changes told since the last take into into (emptied first), oldest first.
    void take(std::vector<ToldChange>& into);

    // Changes held for one take at most: a watch at a long interval beside a client writing flat
    // out keeps its memory bounded; its next sample still finds where the lines ended.
    static constexpr std::size_t heldAtMost = 65536;

private:
    std::mutex mutex;
    std::vector<ToldChange> told;
};

} // namespace port
