/*
 * Builds one list of the machine's parallel ports from the parport entries in /proc,
 * /proc/ioports, the PCI bus and the PnP devices. Each source runs over the same vector in turn:
 * it looks for a port at its address, adds its facts to that one, or appends a new port. The
 * sources the drivers fill come first, so a card or a firmware entry that matches none of their
 * addresses is marked unbound. Device nodes and the final order come last, when the list is
 * complete.
 */
#include "port/system/Discovery.h"

#include "port/system/IoPorts.h"
#include "port/system/KernelFormats.h"

#include <algorithm>
#include <charconv>

namespace port {

namespace {

const std::string parportDir = "/proc/sys/dev/parport/";
const std::string pciDir = "/sys/bus/pci/devices/";
const std::string pnpDir = "/sys/bus/pnp/devices/";

std::optional<int> parportNumber(std::string_view name)
{
    // Takes one to three characters after "parport", which also keeps the number far from
    // overflow.
    if (!name.starts_with("parport") || name.size() == 7 || name.size() > 10)
        return std::nullopt;
    int number = 0;
    const auto digits = name.substr(7);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole rest must be digits: "parport1a" stops at the a and is refused.
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

std::vector<std::string> splitModes(std::string_view text)
{
    std::vector<std::string> modes;
    // Reads the first line alone, and empty names between commas are dropped: "PCSPP,,EPP" gives
    // two modes.
    text = text.substr(0, text.find('\n'));
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto mode = text.substr(0, comma);
        if (!mode.empty())
            modes.emplace_back(mode);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return modes;
}

std::optional<int> parseIrq(const std::optional<std::string>& text)
{
    int irq = 0;
    if (!text || text->empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), irq);
    // A word such as "none" or a negative number means no interrupt line, the same as a missing
    // file.
    if (error != std::errc{} || end != text->data() + text->size() || irq < 0)
        return std::nullopt;
    return irq;
}

void addSource(PortInfo& port, const std::string& source)
{
    if (std::find(port.foundIn.begin(), port.foundIn.end(), source) == port.foundIn.end())
        port.foundIn.push_back(source);
}

// A base of 0 means unknown and matches nothing, so two ports without an address are not merged.
// The pointer goes stale once the vector grows or is sorted.
PortInfo* portAt(std::vector<PortInfo>& ports, std::uint16_t address)
{
    for (PortInfo& port : ports)
        if (port.base != 0 && port.base == address)
            return &port;
    return nullptr;
}

// An address the port already owns besides its base: the rest of its registers, or the
// extended registers.
bool belongsTo(const PortInfo& port, std::uint32_t address)
{
    // The base itself is left out, as portAt() has matched it before. A port at 0x378 owns 0x379
    // to 0x37f, and with baseHigh 0x778 also 0x778 to 0x77f.
    return (port.base != 0 && address > port.base && address < port.base + 8u) ||
           (port.baseHigh != 0 && address >= port.baseHigh && address < port.baseHigh + 8u);
}

PortInfo readProcParport(const SystemFiles& files, const std::string& name, int number)
{
    const std::string dir = parportDir + name + "/";
    PortInfo port;
    port.name = name;
    port.number = number;
    // When the file is missing or cannot be parsed the base stays 0, and addIoPortsEntry() may
    // fill it in by name.
    if (const auto text = files.read(dir + "base-addr"))
        if (const auto bases = parseBaseAddr(*text)) {
            port.base = bases->base;
            port.baseHigh = bases->baseHigh;
        }
    port.foundIn.push_back("proc-parport");
    if (const auto modes = files.read(dir + "modes"))
        port.modes = splitModes(*modes);
    port.irq = parseIrq(files.readLine(dir + "irq"));
    const auto active = files.readLine(dir + "devices/active").value_or("none");
    port.activeDriver = active == "none" ? "" : active;
    // The directory holds the "active" file beside one entry per driver.
    for (const std::string& entry : files.list(dir + "devices"))
        if (entry != "active")
            port.drivers.push_back(entry);
    return port;
}

void addProcParports(const SystemFiles& files, std::vector<PortInfo>& ports)
{
    for (const std::string& name : files.list(parportDir))
        if (const auto number = parportNumber(name))
            ports.push_back(readProcParport(files, name, *number));
}

PortInfo* portNamed(std::vector<PortInfo>& ports, std::string_view name)
{
    for (PortInfo& port : ports)
        if (port.name == name)
            return &port;
    return nullptr;
}

void addIoPortsEntry(std::vector<PortInfo>& ports, const IoRange& range, int number)
{
    // 0xfffd is the last start whose next two addresses still fit 16 bits.
    if (range.start == 0 || range.start > 0xfffd)
        return; // hidden from this reader, or no port
    const auto start = static_cast<std::uint16_t>(range.start);
    if (PortInfo* port = portAt(ports, start))
        return addSource(*port, "ioports");
    // One port can have several ranges in /proc/ioports; a range inside a known port must not
    // become a second port.
    for (const PortInfo& port : ports)
        if (belongsTo(port, start))
            return;
    // The name decides only for a port whose address is still unknown; one that has a base keeps
    // it.
    if (PortInfo* port = portNamed(ports, range.name); port && port->base == 0) {
        port->base = start;
        return addSource(*port, "ioports");
    }
    PortInfo port;
    port.name = range.name;
    port.number = number;
    port.base = start;
    port.foundIn.push_back("ioports");
    ports.push_back(std::move(port));
}

void addIoPorts(const SystemFiles& files, std::vector<PortInfo>& ports)
{
    const auto text = files.read("/proc/ioports");
    if (!text)
        return;
    std::vector<IoRange> ranges = parseIoPorts(*text);
    // Ascending order puts a port's base before the rest of its registers. With 0x378 first, 0x37b
    // is seen to belong to it; the other way round, 0x37b would become a port.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const IoRange& a, const IoRange& b) { return a.start < b.start; });
    for (const IoRange& range : ranges)
        if (const auto number = parportNumber(range.name))
            addIoPortsEntry(ports, range, *number);
}

void addPciCard(const SystemFiles& files, std::vector<PortInfo>& ports, const std::string& slot)
{
    const std::string dir = pciDir + slot + "/";
    const auto resource = files.read(dir + "resource");
    const std::vector<IoBar> bars = parsePciIoBars(resource.value_or(""));
    PortInfo* port = nullptr;
    // Any of the card's ranges may be the one a driver uses as the base. When none matches, the
    // last lookup leaves the pointer null.
    for (const IoBar& bar : bars)
        if ((port = portAt(ports, bar.start)))
            break;
    if (!port) {
        PortInfo card;
        card.name = slot;
        // With no driver to say, the first I/O range is taken as the base and the second as the
        // extended registers; a missing one stays 0.
        card.base = bars.empty() ? 0 : bars.front().start;
        card.baseHigh = bars.size() > 1 ? bars[1].start : 0;
        card.unbound = true;
        ports.push_back(std::move(card));
        // Taken after the push, which may move the whole vector.
        port = &ports.back();
    }
    addSource(*port, "pci");
    port->pciSlot = slot;
    port->pciVendor =
        static_cast<std::uint16_t>(parseSysfsHex(files.read(dir + "vendor").value_or("")).value_or(0));
    port->pciDevice =
        static_cast<std::uint16_t>(parseSysfsHex(files.read(dir + "device").value_or("")).value_or(0));
}

void addPciCards(const SystemFiles& files, std::vector<PortInfo>& ports)
{
    for (const std::string& slot : files.list(pciDir)) {
        const auto type = parseSysfsHex(files.read(pciDir + slot + "/class").value_or(""));
        // The shift drops the lowest byte, so 0x070100 and 0x070103 both pass as 0x0701.
        if (type && (*type >> 8) == 0x0701)
            addPciCard(files, ports, slot);
    }
}

bool isParallelPnpId(std::string_view ids)
{
    // PNP0400: a standard LPT port; PNP0401: an ECP one.
    return ids.find("PNP0400") != std::string_view::npos || ids.find("PNP0401") != std::string_view::npos;
}

void addPnpPorts(const SystemFiles& files, std::vector<PortInfo>& ports)
{
    for (const std::string& device : files.list(pnpDir)) {
        const std::string dir = pnpDir + device + "/";
        if (!isParallelPnpId(files.read(dir + "id").value_or("")))
            continue;
        const std::vector<IoBar> ranges = parsePnpIoRanges(files.read(dir + "resources").value_or(""));
        // Without an address there is nothing to match or to reach.
        if (ranges.empty())
            continue;
        PortInfo* port = portAt(ports, ranges.front().start);
        if (!port) {
            PortInfo declared;
            declared.name = hexAddress(ranges.front().start);
            declared.base = ranges.front().start;
            declared.unbound = true;
            ports.push_back(std::move(declared));
            port = &ports.back();
        }
        addSource(*port, "pnp");
    }
}

void addDeviceNodes(const SystemFiles& files, std::vector<PortInfo>& ports)
{
    // Ports named after a PCI slot or an address have no number, and so no node.
    for (PortInfo& port : ports)
        if (port.number && files.exists("/dev/" + port.name))
            port.device = "/dev/" + port.name;
}

void order(std::vector<PortInfo>& ports)
{
    std::stable_sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
        // Numbered ports go first. Two ports without a number compare equal, and the stable sort
        // keeps them in the order they were found.
        if (a.number.has_value() != b.number.has_value())
            return a.number.has_value();
        return a.number && *a.number < *b.number;
    });
}

} // namespace

std::vector<PortInfo> discoverPorts(const SystemFiles& files)
{
    std::vector<PortInfo> ports;
    // The order of these calls decides how ports merge and the order of foundIn. Sorting must stay
    // last, since it moves the elements.
    addProcParports(files, ports);
    addIoPorts(files, ports);
    addPciCards(files, ports);
    addPnpPorts(files, ports);
    addDeviceNodes(files, ports);
    order(ports);
    return ports;
}

std::string describePort(const PortInfo& port)
{
    // A firmware port is named by its address, so this avoids "0x378 (0x378)".
    if (port.base == 0 || port.name == hexAddress(port.base))
        return port.name;
    return port.name + " (" + hexAddress(port.base) + ")";
}

} // namespace port
