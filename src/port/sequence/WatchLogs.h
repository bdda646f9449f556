#pragma once

#include "port/sequence/Sequence.h"

#include <string_view>

namespace port {

// The logs `voltarix-port watch` writes, read back as sequences: every data and control value
// at the time it was recorded (status is input only, and never written). The first values,
// at 0, are the state the watch began with. Each throws Error(ExitCode::Usage) that begins with
// "line N: " for a line that is not what watch writes.

// --format csv: "t_us,register,value,changed_mask", then one row per change.
Sequence parseCsvLog(std::string_view text);
// --format jsonl (and --json): {"t_us":..,"register":"data","value":..,"changed":..} per line.
Sequence parseJsonlLog(std::string_view text);
// --format vcd: one wire per line at its electrical level; each moment's levels become one
// step per register, setting the pins that moved. It ends at the last time mark.
Sequence parseVcdLog(std::string_view text);

} // namespace port
