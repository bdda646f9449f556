#pragma once

#include "port/system/SystemFiles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace port {

// One parallel port of this machine, from every place the kernel tells of it.
struct PortInfo
{
    std::string name;                 // "parport0"; a card no driver has bound: its PCI slot
                                      // ("0000:03:00.0"); a port only the firmware lists: "0x378"
    std::optional<int> number;        // N of parportN
    std::uint16_t base = 0;           // 0 when no file gave it
    std::uint16_t baseHigh = 0;       // the extended registers' base; 0: none
    std::vector<std::string> foundIn; // "proc-parport", "ioports", "pci", "pnp", in that order
    std::string device;               // "/dev/parportN" when that node exists
    std::vector<std::string> modes;   // "PCSPP", "TRISTATE", "EPP"...
    std::optional<int> irq;
    std::string activeDriver;         // the driver holding the port right now; empty: none
    std::vector<std::string> drivers; // drivers registered on the port ("lp", "ppdev"...)
    bool unbound = false;             // hardware that no driver has made a port of
    std::string pciSlot;
    std::uint16_t pciVendor = 0;
    std::uint16_t pciDevice = 0;
};

// Every port, ordered by parport number, then the ones no driver has bound. Sources are
// merged by base address: port numbers follow the driver's probe order, not the address.
std::vector<PortInfo> discoverPorts(const SystemFiles& files);

// "parport0 (0x278)", as messages name a port.
std::string describePort(const PortInfo& port);

} // namespace port
