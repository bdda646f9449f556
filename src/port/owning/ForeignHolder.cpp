#include "port/owning/ForeignHolder.h"

#include "port/basics/Error.h"

#include <optional>
#include <string>
#include <thread>

namespace port {

namespace {

std::optional<std::string> holderOf(const SystemFiles& files, const PortInfo& port)
{
    const auto active = files.readLine("/proc/sys/dev/parport/" + port.name + "/devices/active");
    if (!active || active->empty() || *active == "none")
        return std::nullopt;
    return active;
}

std::string describeHolder(const std::string& holder)
{
    if (holder.rfind("ppdev", 0) == 0)
        return holder + ", a program that opened /dev/parport" + holder.substr(5);
    if (holder == "lp")
        return "lp, the printer driver (a print job)";
    return "the driver " + holder;
}

} // namespace

void waitForForeignHolder(const SystemFiles& files, const PortChoice& choice, Clock::time_point deadline)
{
    if (!choice.found)
        return;
    while (const auto holder = holderOf(files, *choice.found)) {
        if (Clock::now() >= deadline) {
            const std::string device =
                choice.found->device.empty() ? "/dev/" + choice.found->name : choice.found->device;
            throw Error(ExitCode::NoAccess,
                        choice.found->name + " is held by " + describeHolder(*holder) +
                            ", which has not let go of it for 3 s",
                        "fuser -v " + device + " names the program; try again when it is done");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace port
