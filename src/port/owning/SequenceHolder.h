#pragma once

#include <mutex>
#include <string>

namespace port {

// Which process plays a sequence of timed steps on the port: a second one waits or is refused
// rather than interleave its steps with the first's (a stepper's pattern would be neither).
// A process that is gone plays no longer.
class SequenceHolder
{
public:
    // The port's sequence is pid's from now on; false, with who plays, while another
    // process's sequence plays.
    bool take(long pid, std::string* playing);
    // pid's sequence is over; anyone else's stays.
    void end(long pid);
    bool heldBy(long pid);

private:
    std::mutex mutex;
    long holder = 0;
};

} // namespace port
