/*
 * Resolves the user's text to a port in a fixed order: "sim", then empty text for the default,
 * then a name, and last an address. The ports found are searched by name or by base, and a miss
 * still gives a choice, with `found` empty.
 */
#include "port/system/PortChoice.h"

#include "port/basics/Error.h"
#include "port/basics/Values.h"
#include "port/system/IoPorts.h"

namespace port {

namespace {

bool looksLikeName(std::string_view text)
{
    return text.starts_with("parport") || text.find(':') != std::string_view::npos;
}

PortChoice byName(const std::vector<PortInfo>& ports, std::string_view name)
{
    // Base stays 0 unless a port of that name turns up.
    PortChoice choice{std::string(name), 0, std::nullopt, false, true};
    for (const PortInfo& port : ports)
        if (port.name == name) {
            choice.base = port.base;
            choice.found = port;
        }
    return choice;
}

PortChoice byAddress(const std::vector<PortInfo>& ports, std::uint16_t base)
{
    // The name is the address rewritten in hex, so 632 comes back as "0x278", even when a
    // discovered port matches.
    PortChoice choice{hexAddress(base), base, std::nullopt, false, true};
    for (const PortInfo& port : ports)
        if (port.base == base)
            choice.found = port;
    return choice;
}

} // namespace

PortChoice choosePort(const std::vector<PortInfo>& ports, std::string_view text)
{
    if (text == "sim")
        return PortChoice{"sim", 0, std::nullopt, true, true};
    if (text.empty()) {
        if (ports.empty())
            return PortChoice{hexAddress(defaultBase), defaultBase, std::nullopt, false, false};
        return PortChoice{ports.front().name, ports.front().base, ports.front(), false, false};
    }
    const std::string_view name = text.starts_with("/dev/") ? text.substr(5) : text;
    if (looksLikeName(name))
        return byName(ports, name);
    // The address parser gets the original text, with any "/dev/" still on it.
    return byAddress(ports, parseAddress(text));
}

} // namespace port
