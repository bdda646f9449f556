/*
 * Describes the port for command results as a heading, a label or JSON fields, treating the
 * simulated port apart because it has no address.
 */
#include "cli/Report.h"

#include "cli/Output.h"

namespace cli {

std::string portHeading(const Context& context, const port::Port& port)
{
    if (context.isSimulated())
        return "sim (simulated, loopback plug in)";
    std::string heading = context.portName();
    const std::string address = addressText(context.portBase());
    // A port named by its own address would otherwise show it twice, as in "0x278 at 0x278 (632)".
    if (heading == hexAddress(context.portBase()))
        heading = address;
    else
        heading += " at " + address;
    return heading + " via " + std::string(port.via());
}

std::string portLabel(const Context& context, const port::Port& port)
{
    return context.isSimulated() ? "sim" : portHeading(context, port);
}

nlohmann::ordered_json portFields(const Context& context, const port::Port& port)
{
    nlohmann::ordered_json fields;
    fields["port"] = context.portName();
    if (context.isSimulated())
        fields["base"] = nullptr;
    else
        fields["base"] = context.portBase();
    fields["via"] = port.via();
    // Left out rather than set to false when the port is not served.
    if (port.served())
        fields["served"] = true;
    return fields;
}

} // namespace cli
