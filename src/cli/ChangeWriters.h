#pragma once

#include "cli/LineOutput.h"
#include "port/timing/ChangeRecorder.h"

#include <memory>
#include <string>

namespace cli {

// The ways watch shows what changed, one file each. All write to a LineOutput, a line at a time.

// One readable line per change: "   1234 us  status 0x68  Select H->L".
std::unique_ptr<port::ChangeSink> textChangeWriter(LineOutput& out);
// A live view on a terminal, redrawn in place: one row per line (name, pin, level, changes so far).
std::unique_ptr<port::ChangeSink> liveView(LineOutput& out, std::string title);
// "t_us,register,value,changed_mask", then one row per change.
std::unique_ptr<port::ChangeSink> csvChangeWriter(LineOutput& out);
// {"t_us":..,"register":"status","value":..,"changed":..} per line.
std::unique_ptr<port::ChangeSink> jsonlChangeWriter(LineOutput& out);
// A Value Change Dump for waveform viewers: one wire per line, electrical levels, 1 us steps.
std::unique_ptr<port::ChangeSink> vcdChangeWriter(LineOutput& out);

} // namespace cli
