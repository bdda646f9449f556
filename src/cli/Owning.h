#pragma once

#include "cli/Context.h"
#include "port/owning/Owner.h"

#include <functional>

namespace cli {

// For a command that holds the port for long (watch, a pulse train): runs work on the port
// the context names. Where another process owns it, through that owner (owner: null), or,
// once that owner has ended, as the port is found then. Else
// this command owns it and serves it to the others while it works: port is then the owner's
// sharingPort(), and work may take the port for stretches through owner->withPort().
// A socket that cannot be made only costs the sharing: a warning says why.
void runOwning(Context& context, const std::function<void(port::Port& port, port::Owner* owner)>& work);

} // namespace cli
