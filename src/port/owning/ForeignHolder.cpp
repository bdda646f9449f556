#include "port/owning/ForeignHolder.h"

#include "port/basics/Error.h"

#include <cstdlib>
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

// The node for a holder that is a ppdev program: ppdev names it by the node's minor, in hex.
std::string nodeOf(const std::string& holder)
{
    const std::string minor = holder.substr(5);
    char* end = nullptr;
    const long number = std::strtol(minor.c_str(), &end, 16);
    if (minor.empty() || *end != '\0')
        return "/dev/parport" + minor;
    return "/dev/parport" + std::to_string(number);
}

bool isProgram(const std::string& holder)
{
    return holder.rfind("ppdev", 0) == 0;
}

std::string deviceOf(const PortInfo& port)
{
    return port.device.empty() ? "/dev/" + port.name : port.device;
}

std::string describeHolder(const std::string& holder)
{
    if (isProgram(holder))
        return holder + ", a program that opened " + nodeOf(holder);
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
            throw Error(ExitCode::NoAccess,
                        choice.found->name + " is held by " + describeHolder(*holder) +
                            ", which has not let go of it for 3 s",
                        "fuser -v " + deviceOf(*choice.found) +
                            " names the program; try again when it is done");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void refuseIfHeldByOthers(const SystemFiles& files, const PortChoice& choice)
{
    if (!choice.found)
        return;
    const auto holder = holderOf(files, *choice.found);
    if (!holder)
        return;
    const std::string who = isProgram(*holder) ? "a program that is not ours (" + *holder +
                                                     ", which opened " + nodeOf(*holder) + ")"
                                               : describeHolder(*holder);
    throw Error(ExitCode::NoAccess,
                choice.found->name + " is held by " + who + "; voltarix takes the port back once it lets go",
                "fuser -v " + deviceOf(*choice.found) + " names the program; try again when it is done");
}

bool othersRegisteredOn(const SystemFiles& files, const PortInfo& port)
{
    for (const std::string& entry : files.list("/proc/sys/dev/parport/" + port.name + "/devices"))
        if (entry != "active")
            return true;
    return false;
}

} // namespace port
