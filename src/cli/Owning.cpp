#include "cli/Owning.h"

#include <cstdio>

namespace cli {

void runOwning(Context& context, const std::function<void(port::Port& port, port::Owner* owner)>& work)
{
    port::OpenedPort opened = context.openWhole();
    if (opened.served()) {
        work(*opened.port, nullptr);
        return;
    }
    port::OwnerSettings settings;
    settings.mustServe = false;
    port::Owner owner(std::move(opened), settings);
    if (!owner.notServingBecause().empty())
        std::fprintf(stderr, "voltarix-port: warning: other commands cannot use the port meanwhile: %s\n",
                     owner.notServingBecause().c_str());
    work(owner.sharingPort(), &owner);
}

} // namespace cli
