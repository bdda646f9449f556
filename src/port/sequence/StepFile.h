#pragma once

#include "port/sequence/Sequence.h"

#include <string>
#include <string_view>
#include <vector>

namespace port {

// A file of timed steps, written by hand (docs/voltarix-port.md, "play"):
//
//   # a comment, to the end of the line; blank lines are passed over
//   0       data 0x00 nInit=high     # at the start: the data register and a pin
//   1.5ms   D0=1 D3=0                # absolute: from the start
//   +5ms    control 0b0100           # relative: after the line before
//   repeat 50                        # the lines up to its end, 50 times; nestable
//     +5ms  D0=1
//     +5ms  D0=0
//   end
//   +1s                              # a time alone: wait, setting nothing
//
// Inside a repeat, every time is relative. Throws Error(ExitCode::Usage) that begins with
// "line N: " and says what is wrong and how it is written.
Sequence parseStepFile(std::string_view text);

// Steps given one a line by a program (a script's list), each line as a line of the file is
// written, with neither comments nor loops. Throws Error(ExitCode::Usage) that begins with
// "step N: " (from 1).
Sequence parseStepLines(const std::vector<std::string>& lines);

} // namespace port
