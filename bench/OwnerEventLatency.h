#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// An event's way from the owner's reading of it to a subscriber's read, measured as
// bench_subscribe's event_latency measures it: a client flips a data line (mask) through the
// owner at socketPath once a millisecond, a subscriber (interval 100 us) reads each change on a
// thread of its own, and each latency is the time it was read less the owner's time of the
// change. In microseconds, one for each change read.
std::vector<double> ownerEventLatenciesUs(const std::string& socketPath, std::uint8_t mask, int changes);

} // namespace bench
