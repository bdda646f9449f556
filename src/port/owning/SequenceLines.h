#pragma once

#include "port/sequence/Player.h"
#include "port/sequence/Sequence.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace port {

// A sequence played by the port's owner, on a connection of its own:
//   client: {"op":"sequence","pid":P,"count":N,"end_ns":E}       (Protocol.h)
//   client: {"steps":[[T_NS,"data",MASK,BITS],...]}              as many lines as it takes, N steps;
//           a fifth number: the step comes that long after the one before was written (Step)
//   owner:  {"achieved":[[T_NS,VALUE],...]}                      once it has played, as many lines
//   owner:  {"ok":true,"played":K,"stopped":B,"idle":[DATA,CONTROL]}   the last line
//   client: {"op":"stop"}, or closing the connection, at any time: the owner stops the play and
//           puts back the registers it wrote as they were before its first step
// Times from the sequence's start, in nanoseconds. A refusal is an error line (Protocol.h).

// The client's lines after the request, each with its newline and within maxLineLength.
std::vector<std::string> stepLines(const Sequence& sequence);
// Adds one line's steps to steps, which must end up with at most count of them in time order
// (each at or after the one before, up to end), data and control only. Throws Error(Usage).
void readStepLine(std::string_view line, std::size_t count, std::chrono::nanoseconds end,
                  std::vector<Step>& steps);

std::vector<std::string> resultLines(const PlayReport& report);
std::string stopLine();
bool isStopLine(std::string_view line);

// The owner's result lines as the client reads them, into a PlayReport whose lateness is that
// of each step against sequence's.
class PlayResultReader
{
public:
    explicit PlayResultReader(const Sequence& sequence);
    // True once the last line has been read. Throws the Error an error line carries, or
    // Error(Failed) for a line that is none of these.
    bool read(std::string_view line);
    PlayReport& report() { return result; }

private:
    const Sequence& sequence;
    PlayReport result;
};

} // namespace port
