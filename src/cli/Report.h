#pragma once

#include "cli/Context.h"

#include <nlohmann/json.hpp>
#include <string>

namespace cli {

// What every result says first: which port, and how it was reached.

// "parport0 at 0x378 (888) via ppdev", "0x278 (632) via direct", "sim (simulated, loopback plug in)"
std::string portHeading(const Context& context, const port::Port& port);
// "sim", or the heading above: how a one-line result names the port.
std::string portLabel(const Context& context, const port::Port& port);
// {"port":"parport0","base":888,"via":"ppdev"}; the simulated port has no address: "base" is null.
nlohmann::ordered_json portFields(const Context& context, const port::Port& port);

} // namespace cli
