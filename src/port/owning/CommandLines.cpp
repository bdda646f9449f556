#include "port/owning/CommandLines.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace port {

std::string commandLineOf(const std::string& entry)
{
    constexpr std::size_t longest = 200; // a hello or a refusal stays far within a protocol line
    std::ifstream file("/proc/" + entry + "/cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!command.empty() && command.back() == '\0')
        command.pop_back();
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.size() > longest)
        command = command.substr(0, longest - 3) + "...";
    return command;
}

std::string processText(long pid)
{
    const std::string command = commandLineOf(std::to_string(pid));
    return "PID " + std::to_string(pid) + (command.empty() ? "" : " (" + command + ")");
}

} // namespace port
