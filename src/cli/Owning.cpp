/*
 * Opens the context's port whole and hands it to the work in one of two forms: through the process
 * that already serves it, or as a port owned here. Both wrappers are locals, so the work must not
 * keep the port or owner after it returns.
 */
#include "cli/Owning.h"

#include "port/owning/LastingPort.h"

#include <cstdio>

namespace cli {

void runOwning(Context& context, const std::function<void(port::Port& port, port::Owner* owner)>& work)
{
    port::OpenedPort opened = context.openWhole();
    port::OwnerSettings settings;
    settings.mustServe = false;
    if (opened.served()) {
        // A command that runs for long outlives an owner that ends first.
        port::LastingPort lasting(std::move(opened), context.portText, context.via, settings);
        work(lasting, nullptr);
        return;
    }
    port::Owner owner(std::move(opened), settings);
    if (!owner.notServingBecause().empty())
        std::fprintf(stderr, "voltarix-port: warning: other commands cannot use the port meanwhile: %s\n",
                     owner.notServingBecause().c_str());
    work(owner.sharingPort(), &owner);
}

} // namespace cli
