/*
 * Works out whether the chosen port can be used now, through ppdev or direct I/O, and what would
 * make it usable. diagnose() first checks that there is a port, then runs a chain of checks for
 * each way, leaving out those that an earlier failure makes pointless, and adds one for the panel.
 * judge() then looks the results up by name, so the names in the checks, in passed() and in
 * onTheWay() must stay the same. A fix may send the user to the other way; the steps for that are
 * worked out from the same inputs, so the advice does not lead to a second failure that is already
 * known.
 */
#include "port/system/Doctor.h"

#include "port/basics/SettingWords.h"
#include "port/system/DirectRange.h"
#include "port/system/IoPorts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace port {

namespace {

// Holds references to the arguments of diagnose(), so it must not outlive that call.
struct Inputs
{
    const SystemFiles& files;
    const std::vector<PortInfo>& ports;
    const PortChoice& choice;
    const ProcessFacts& facts;
    std::string_view via; // the way the user asked for; empty for the default
};

std::string useDirect()
{
    return "reach it by direct I/O instead: " + settingText("via", "direct");
}

std::string usePpdev()
{
    return "use ppdev instead: " + settingText("via", "ppdev");
}

std::string pciId(std::uint16_t id)
{
    // A 16-bit id takes four hex digits at most, so the buffer has room. Zeros are kept in front:
    // 0x1c0 gives "01c0".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

std::string foundPortList(const std::vector<PortInfo>& ports)
{
    std::vector<std::string> names;
    for (const PortInfo& port : ports)
        names.push_back(describePort(port));
    return joined(names);
}

bool parportPcLoaded(const SystemFiles& files)
{
    // Either sign is enough: the module's directory, or a parportN entry, which exists once a
    // driver has registered a port. Other entries, such as "default", do not count.
    if (files.isDirectory("/sys/module/parport_pc"))
        return true;
    const auto entries = files.list("/proc/sys/dev/parport");
    return std::any_of(entries.begin(), entries.end(),
                       [](const std::string& e) { return e.starts_with("parport"); });
}

bool ppdevLoaded(const SystemFiles& files)
{
    // As with parport_pc, a device node also counts, for when neither /sys directory is there.
    if (files.isDirectory("/sys/module/ppdev") || files.isDirectory("/sys/class/ppdev"))
        return true;
    const auto nodes = files.list("/dev");
    return std::any_of(nodes.begin(), nodes.end(),
                       [](const std::string& n) { return n.starts_with("parport"); });
}

// "[integrity]" or "[confidentiality]" when the kernel is locked down; empty when not.
std::string lockdownMode(const SystemFiles& files)
{
    // The file marks the mode in force with brackets: from "none [integrity] confidentiality" the
    // brackets at 5 and 15 give the nine letters "integrity". A missing file gives an empty line,
    // which counts as not locked down.
    const std::string line = files.readLine("/sys/kernel/security/lockdown").value_or("");
    const auto open = line.find('[');
    const auto close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    const std::string mode = line.substr(open + 1, close - open - 1);
    return mode == "none" ? std::string() : mode;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// A fix that sends the user the other way must get them to a working port: where that way
// would fail too, the fix is what makes it work.
// `otherwise` where ppdev cannot be made to work; `andAlso` is added where it can.
std::string ppdevInstead(const Inputs& in, const std::string& otherwise, const std::string& andAlso = {});
// Declared ahead because the checks of both chains put these texts in their fixes, while the
// functions themselves build on portBound() and deviceAccess().
std::string directInstead(const Inputs& in);
bool ppdevWorks(const Inputs& in);

// port-present ---------------------------------------------------------------------------

std::string whereFound(const PortInfo& port)
{
    // Gives the address in both forms, such as 0x378 (888), or says so when the base is 0.
    std::string text = port.base ? hexAddress(port.base) + " (" + std::to_string(port.base) + ")"
                                 : std::string("an address the kernel does not give");
    return text + ", found in " + joined(port.foundIn);
}

// Passes when discovery found the port, or when the user gave an address that no other device
// holds. The checks after it rely on this: from then on there is either a found port or a base
// other than 0.
Check portPresent(const Inputs& in)
{
    const PortChoice& choice = in.choice;
    if (choice.found) {
        const PortInfo& port = *choice.found;
        // A card that a driver has taken is no longer unbound and is described by its port name
        // below.
        if (!port.pciSlot.empty() && port.unbound)
            return {"port-present", true,
                    "a parallel port card at PCI " + port.pciSlot + " (" + pciId(port.pciVendor) + ":" +
                        pciId(port.pciDevice) + "), I/O at " + whereFound(port),
                    ""};
        return {"port-present", true, port.name + " at " + whereFound(port), ""};
    }
    // An address the user gave is not refused for being unknown, as hardware may be there that no
    // kernel file lists. It fails here only when another device holds it.
    if (choice.named && choice.base != 0) {
        const DirectRangeVerdict range = judgeDirectRange(in.files, choice.base);
        if (range.kind == DirectRangeVerdict::Refused)
            return {"port-present", false, range.message, range.fix};
        return {"port-present", true,
                "no kernel file shows a parallel port at " + hexAddress(choice.base) +
                    "; direct I/O reaches one if it is there",
                ""};
    }
    if (choice.named)
        return {"port-present", false,
                "no port is named " + choice.name +
                    (in.ports.empty() ? std::string(", and none was found")
                                      : "; found: " + foundPortList(in.ports)),
                "voltarix-port list shows every port found and its name"};
    // Tells two empty results apart: with parport_pc not loaded, loading it may still turn up a
    // port; once it is loaded and has found none, only hardware helps.
    if (!parportPcLoaded(in.files))
        return {
            "port-present", false,
            "no parallel port found: the firmware lists none, no parallel port card is on the PCI bus, and "
            "parport_pc, which probes the usual addresses, is not loaded",
            "sudo modprobe parport_pc"};
    return {
        "port-present", false,
        "this machine has no parallel port: the firmware lists none, parport_pc found none, and no parallel "
        "port card is on the PCI bus",
        "add a PCI or PCIe parallel port card; to try the tool without one: voltarix-port -p sim"};
}

// the ppdev chain --------------------------------------------------------------------------

Check parportDriver(const Inputs& in)
{
    if (parportPcLoaded(in.files))
        return {"driver-parport_pc", true, "parport_pc, the driver of PC parallel ports, is loaded", ""};
    return {"driver-parport_pc", false, "parport_pc, the driver of PC parallel ports, is not loaded",
            "sudo modprobe parport_pc"};
}

Check portBound(const Inputs& in)
{
    const auto& found = in.choice.found;
    // A number means that the kernel has a parportN for it, which is what ppdev needs.
    if (found && found->number)
        return {"port-bound", true, "the kernel drives it as " + found->name, ""};
    if (found && !found->pciSlot.empty()) {
        // The new_id file takes vendor and device separated by a space, unlike the colon form in
        // the message.
        const std::string ids = pciId(found->pciVendor) + " " + pciId(found->pciDevice);
        return {"port-bound", false,
                "no driver has taken the parallel port card at PCI " + found->pciSlot + " (" +
                    pciId(found->pciVendor) + ":" + pciId(found->pciDevice) + "): it has no port yet",
                "echo " + ids + " | sudo tee /sys/bus/pci/drivers/parport_pc/new_id"};
    }
    // ppdev and lp use parport_pc's ports, so they are unloaded before it; it is then loaded again
    // with the address to take.
    if (found)
        return {"port-bound", false,
                "the firmware lists a parallel port at " + hexAddress(found->base) +
                    ", but parport_pc has not taken it",
                "sudo modprobe -r ppdev lp parport_pc && sudo modprobe parport_pc io=" +
                    hexAddress(found->base)};
    // Here the user gave a bare address that discovery does not know, so the advice turns to
    // direct I/O.
    return {"port-bound", false,
            "no driver has a port at " + hexAddress(in.choice.base) +
                ": ppdev reaches only the ports drivers have",
            directInstead(in)};
}

// Dereferences the found port, as do the three checks after it. addPpdevChain() calls them once
// portBound() has passed, which proves that there is one.
Check ppdevDriver(const Inputs& in)
{
    if (ppdevLoaded(in.files))
        return {"driver-ppdev", true, "ppdev is loaded: ports are reached through /dev/parportN", ""};
    return {"driver-ppdev", false, "ppdev is not loaded: there is no /dev/" + in.choice.found->name,
            "sudo modprobe ppdev"};
}

Check deniedAccess(const Inputs& in, const std::string& node)
{
    // Groups are given to a session at login, so a user just added to lp is still refused.
    // Repeating usermod would not help; a new session does.
    if (!in.facts.inLpGroup && in.facts.listedInLp)
        return {"device-access", false,
                node +
                    " is for group lp, and you were added to lp after this session began (permission denied)",
                "log out and in again (or start a shell in the group: newgrp lp)"};
    if (!in.facts.inLpGroup)
        return {"device-access", false, node + " is for group lp, and you are not in it (permission denied)",
                "sudo usermod -aG lp $USER, then log out and in again"};
    // The user is in the group and still refused, so the cause must be the node itself.
    return {"device-access", false,
            node + " refuses group lp (permission denied): it is not the usual root:lp, mode 0660",
            "sudo chgrp lp " + node + " && sudo chmod 0660 " + node};
}

Check deviceAccess(const Inputs& in)
{
    const PortInfo& port = *in.choice.found;
    const std::string node = "/dev/" + port.name;
    // Character major 99 is the parport devices, and the minor is the port's number: parport2
    // needs "c 99 2".
    const std::string makeNode = "sudo mknod -m 0660 " + node + " c 99 " +
                                 std::to_string(port.number.value_or(0)) + " && sudo chgrp lp " + node;
    // Discovery fills in the device only when the node exists.
    if (port.device.empty())
        return {"device-access", false, "ppdev is loaded, but " + node + " does not exist", makeNode};
    // Maps the node's path to the errno of an attempt to open it, with 0 for success. A node that
    // has no entry is not taken to work.
    const auto tried = in.facts.deviceErrors.find(port.device);
    if (tried == in.facts.deviceErrors.end())
        return {"device-access", false, node + " was not tried", "voltarix-port doctor, again"};
    const int error = tried->second;
    if (error == 0)
        return {"device-access", true, node + " opens for reading and writing", ""};
    if (error == EACCES || error == EPERM)
        return deniedAccess(in, node);
    // Discovery saw the node, yet opening it found none, so it gets the same fix as a node that
    // was missing from the start.
    if (error == ENOENT)
        return {"device-access", false, node + " does not exist", makeNode};
    return {"device-access", false, node + " cannot be opened: " + errorText(error),
            "ls -l " + node + " shows who may open it"};
}

Check lpDriver(const Inputs& in)
{
    const PortInfo& port = *in.choice.found;
    // The active driver is looked at too, in case lp holds the port but is not in the list.
    const bool lp = std::find(port.drivers.begin(), port.drivers.end(), "lp") != port.drivers.end() ||
                    port.activeDriver == "lp";
    // Passes either way: a shared port is still usable, so this is a note and cannot change the
    // verdict.
    if (!lp)
        return {"lp-driver", true, "no printer driver is registered on " + port.name, ""};
    return {"lp-driver", true,
            "lp, the printer driver, is registered on " + port.name +
                ": the tool shares the port with it, but a print job holds the port while it runs",
            "sudo rmmod lp, if it gets in the way"};
}

// A note, like lp-driver: without a line nAck is polled like every other input.
Check interruptLine(const Inputs& in)
{
    const PortInfo& port = *in.choice.found;
    if (!port.irq)
        return {"interrupt", true,
                port.name + " has no interrupt line: nAck (pin 10) is polled like every other input", ""};
    return {"interrupt", true,
            port.name + " has interrupt line IRQ " + std::to_string(*port.irq) +
                ": on nAck ... --interrupt waits for nAck (pin 10) pulses on it instead of polling",
            ""};
}

// Without the driver or a bound port there is nothing further to look at, so the chain ends. A
// missing ppdev skips only the device file, because the printer driver and the interrupt line are
// facts of the port itself.
void addPpdevChain(const Inputs& in, std::vector<Check>& checks)
{
    checks.push_back(parportDriver(in));
    if (!checks.back().ok)
        return;
    checks.push_back(portBound(in));
    if (!checks.back().ok)
        return;
    checks.push_back(ppdevDriver(in));
    if (checks.back().ok)
        checks.push_back(deviceAccess(in));
    checks.push_back(lpDriver(in));
    checks.push_back(interruptLine(in));
}

// the direct chain -------------------------------------------------------------------------

Check ioRange(const Inputs& in)
{
    // Happens when a named port was found but no kernel file gave its address.
    if (in.choice.base == 0)
        return {"io-range", false,
                "the kernel gives no address for " + in.choice.name + ": direct I/O cannot find it",
                ppdevInstead(in, usePpdev())};
    const DirectRangeVerdict range = judgeDirectRange(in.files, in.choice.base);
    if (range.kind == DirectRangeVerdict::Refused)
        return {"io-range", false, range.message, range.fix};
    if (range.kind == DirectRangeVerdict::Parport)
        return {"io-range", true, hexRange(in.choice.base) + " is a parallel port's: direct I/O may go there",
                ""};
    // Unclaimed and CannotTell pass, with their warning as the detail: the user may know that a
    // port is there.
    return {"io-range", true, range.message, ""};
}

Check directIoKernel(const Inputs& in)
{
    const std::string lockdown = lockdownMode(in.files);
    // Tested before any privilege, because lockdown stops root as well.
    if (!lockdown.empty())
        return {"direct-io-kernel", false,
                "the kernel is locked down (" + lockdown +
                    ", as under Secure Boot): it refuses direct I/O, even to root",
                ppdevInstead(in, "start the machine with Secure Boot off",
                             "; or start the machine with Secure Boot off")};
    // When ioperm was not tried the optional is empty and compares unequal, so the check goes on.
    if (in.facts.iopermError == ENOSYS)
        return {"direct-io-kernel", false,
                "this kernel was built without I/O port permission support (CONFIG_X86_IOPL_IOPERM): no "
                "direct I/O",
                ppdevInstead(in, "a kernel built with CONFIG_X86_IOPL_IOPERM")};
    return {"direct-io-kernel", true, "the kernel allows direct I/O (no lockdown)", ""};
}

Check capability(const Inputs& in)
{
    const ProcessFacts& facts = in.facts;
    const bool privileged = facts.root || facts.rawio;
    const std::string range = hexRange(in.choice.base);
    // Without a result from ioperm the outcome is foreseen from the privileges: 0 for root or
    // CAP_SYS_RAWIO, otherwise EPERM. A plain user is thus led to the setcap fix below.
    const int error = facts.iopermError.value_or(privileged ? 0 : EPERM);
    if (error == 0)
        return {"capability", true,
                std::string("this process may use direct I/O (") + (facts.root ? "root" : "CAP_SYS_RAWIO") +
                    ")",
                ""};
    // The plain case, lacking the privilege. ppdev is offered beside the fix only if it works at
    // this moment, with no step of its own.
    if (error == EPERM && !privileged)
        return {"capability", false,
                "direct I/O needs CAP_SYS_RAWIO, which this process lacks (ioperm on " + range + ": " +
                    errorText(error) + ")",
                "sudo setcap cap_sys_rawio+ep " + facts.program + " (or run it with sudo" +
                    (ppdevWorks(in) ? ", or " + usePpdev() : std::string()) + ")"};
    // The privilege is there, so granting it again would change nothing.
    if (error == EPERM)
        return {"capability", false,
                "ioperm on " + range +
                    " was refused although this process has CAP_SYS_RAWIO: a container or "
                    "security policy forbids direct I/O",
                ppdevInstead(in, "run it where direct I/O is allowed (outside the container)")};
    return {"capability", false, "ioperm on " + range + " failed: " + errorText(error),
            ppdevInstead(in, "voltarix-port doctor --via direct, to see each step")};
}

void addDirectChain(const Inputs& in, std::vector<Check>& checks)
{
    checks.push_back(ioRange(in));
    if (!checks.back().ok)
        return;
    // Runs after the range is accepted, and capability() runs only if the kernel allows direct I/O
    // at all; otherwise setcap would be useless advice.
    checks.push_back(directIoKernel(in));
    if (checks.back().ok)
        checks.push_back(capability(in));
}

// the other way ------------------------------------------------------------------------------

std::string modprobe(const std::vector<std::string>& modules)
{
    std::string names;
    for (const std::string& module : modules)
        names += " " + module;
    // modprobe needs -a for several modules; without it the second name would be taken as a
    // parameter of the first.
    return (modules.size() == 1 ? "sudo modprobe" : "sudo modprobe -a") + names;
}

std::string lpGroupFix(const ProcessFacts& facts)
{
    return facts.listedInLp ? "log out and in again (or start a shell in the group: newgrp lp)"
                            : "sudo usermod -aG lp $USER, then log out and in again";
}

// Every step that makes the ppdev way work, where it stops now: a stop hides the steps after
// it (no driver loaded, no device file to judge), so those are foreseen from the usual
// setup (udev gives /dev/parportN to root:lp 0660). Empty when ppdev works now; nothing when
// no driver can give a port at that address.
std::optional<std::vector<std::string>> ppdevSteps(const Inputs& in)
{
    const auto& found = in.choice.found;
    std::vector<std::string> steps;
    std::vector<std::string> modules;
    // True while the device file found now is the one that will be used. Each step that loads or
    // reloads a driver clears it, since the file may then appear or be made anew.
    bool deviceKnown = true;
    // Which ports there will be is not known until the driver is loaded, so loading it is the
    // first step, whether or not a port was found.
    if (!parportPcLoaded(in.files)) {
        modules.push_back("parport_pc");
        deviceKnown = false;
    } else if (!found) {
        // The driver is loaded and still has no port here, so no step can promise one.
        return std::nullopt;
    } else if (!found->number) {
        // A port was found, so this fix is the command for the card or the firmware's port, not
        // the advice to use direct I/O.
        steps.push_back(portBound(in).fix);
        deviceKnown = false;
    }
    // Taking a firmware's port means unloading ppdev first.
    const bool reloaded = !steps.empty() && found->pciSlot.empty();
    // The reload for a firmware port unloads ppdev, so it has to be loaded again even if it is
    // there now.
    if (!ppdevLoaded(in.files) || reloaded) {
        modules.push_back("ppdev");
        deviceKnown = false;
    }
    if (!modules.empty())
        steps.push_back(modprobe(modules));
    // Still true only if parport_pc is loaded and the port has a number, as deviceAccess() needs.
    if (deviceKnown) {
        const Check access = deviceAccess(in);
        if (!access.ok)
            steps.push_back(access.fix);
    } else if (!in.facts.root && !in.facts.inLpGroup) {
        // Foreseen rather than tested: the new node will be for group lp, so a user outside it
        // would be refused next. Root needs no group.
        steps.push_back(lpGroupFix(in.facts));
    }
    return steps;
}

bool ppdevWorks(const Inputs& in)
{
    const auto steps = ppdevSteps(in);
    // No route at all and steps still to take both count as not working now.
    return steps && steps->empty();
}

// Where the steps leave the user: on ppdev by default, or told to ask for it.
std::string ppdevInstead(const Inputs& in, const std::string& otherwise, const std::string& andAlso)
{
    const auto steps = ppdevSteps(in);
    // Here andAlso is dropped, because the text of `otherwise` stands alone.
    if (!steps)
        return otherwise;
    if (steps->empty())
        return usePpdev() + andAlso;
    std::string route;
    // With neither module loaded and a user not in lp, this gives "sudo modprobe -a parport_pc
    // ppdev, then sudo usermod -aG lp $USER, then log out and in again".
    for (const std::string& step : *steps)
        route += (route.empty() ? "" : ", then ") + step;
    // A user who asked for direct I/O must also change that setting. For others no change is
    // needed, since judge() prefers ppdev once it works.
    return route +
           (in.via == "direct" ? ", then use ppdev: " + settingText("via", "ppdev")
                               : " (the port is then reached through ppdev)") +
           andAlso;
}

// Direct I/O at an address no driver has: as it is now, after a capability, or not at all.
std::string directInstead(const Inputs& in)
{
    const bool kernelRefuses = !lockdownMode(in.files).empty() || in.facts.iopermError == ENOSYS;
    const bool privileged = in.facts.root || in.facts.rawio;
    // The same forecast as in capability(), so that both give the same answer when ioperm was not
    // tried.
    const int error = in.facts.iopermError.value_or(privileged ? 0 : EPERM);
    if (!kernelRefuses && error == 0)
        return useDirect();
    // Only the privilege is missing. A refusal in spite of it, or any other error, falls through
    // to the last resort.
    if (!kernelRefuses && error == EPERM && !privileged)
        return "sudo setcap cap_sys_rawio+ep " + in.facts.program + " (or run it with sudo)" +
               (in.via == "ppdev" ? ", then use direct I/O: " + settingText("via", "direct") : std::string());
    // Direct I/O is out: parport_pc may still take a port there, which ppdev then reaches.
    return "sudo modprobe -r ppdev lp parport_pc && sudo modprobe parport_pc io=" +
           hexAddress(in.choice.base) + " && sudo modprobe ppdev, if a parallel port is there";
}

// the panel --------------------------------------------------------------------------------

std::optional<Check> panelBlocked(const Inputs& in)
{
    // Looks through all the ports, not at the user's choice, because the panel's address is fixed.
    const auto lpt1 = std::find_if(in.ports.begin(), in.ports.end(),
                                   [](const PortInfo& port) { return port.base == defaultBase; });
    if (lpt1 == in.ports.end())
        return Check{"panel", false,
                     "the panel reaches only 0x378, and no parallel port is there" +
                         (in.ports.empty() ? std::string() : " (found: " + foundPortList(in.ports) + ")"),
                     in.ports.empty()
                         ? "none for the panel; voltarix-port -p sim tries the tool without hardware"
                         : "voltarix-port -p " + in.ports.front().name + " reaches " + in.ports.front().name};
    // Only another device's claim blocks the panel; a range that is unclaimed or cannot be judged
    // goes on.
    const DirectRangeVerdict range = judgeDirectRange(in.files, defaultBase);
    if (range.kind == DirectRangeVerdict::Refused)
        return Check{"panel", false, "the panel's address is taken: " + range.message, "none for the panel"};
    const std::string lockdown = lockdownMode(in.files);
    if (!lockdown.empty() || in.facts.iopermError == ENOSYS)
        return Check{
            "panel", false,
            "the panel needs direct I/O, which this kernel refuses" +
                (lockdown.empty() ? std::string(" (no I/O port permission support)")
                                  : " (locked down: " + lockdown + ")"),
            "start the machine with Secure Boot off; meanwhile voltarix-port reaches the port through ppdev"};
    return std::nullopt;
}

Check panel(const Inputs& in)
{
    // What blocks the panel comes first: installing it or giving it a capability would not help on
    // such a machine.
    if (auto blocked = panelBlocked(in))
        return *blocked;
    const std::string& program = in.facts.panelProgram;
    if (program.empty())
        return {"panel", false, "the panel (voltarix) was not found beside this program or on PATH",
                "install it, then: sudo setcap cap_sys_rawio+ep \"$(command -v voltarix)\""};
    if (!in.facts.panelHasRawio)
        return {"panel", false,
                program + " has no cap_sys_rawio: the panel reaches 0x378 only when started with sudo",
                "sudo setcap cap_sys_rawio+ep " + program};
    return {"panel", true, "the panel will work here: " + program + " has cap_sys_rawio", ""};
}

// the verdict ------------------------------------------------------------------------------

bool passed(const std::vector<Check>& checks, std::string_view name)
{
    // A check that was never run, because its chain stopped earlier, counts as not passed.
    return std::any_of(checks.begin(), checks.end(),
                       [name](const Check& c) { return c.check == name && c.ok; });
}

bool onTheWay(std::string_view check, std::string_view via)
{
    // Notes such as lp-driver and interrupt are left out, and so is panel, so they are never given
    // as the reason a port cannot be used. A new check that can block a way must be added here by
    // name.
    static constexpr std::string_view ppdev[] = {"port-present", "driver-parport_pc", "port-bound",
                                                 "driver-ppdev", "device-access"};
    static constexpr std::string_view direct[] = {"port-present", "io-range", "direct-io-kernel",
                                                  "capability"};
    const auto in = [check](const auto& list) {
        return std::find(std::begin(list), std::end(list), check) != std::end(list);
    };
    if (via == "ppdev")
        return in(ppdev);
    if (via == "direct")
        return in(direct);
    // With no way asked for, a failure on either one may be the reason.
    return in(ppdev) || in(direct);
}

void judge(Diagnosis& diagnosis, const std::string& portName, std::string_view via)
{
    // The last check of a chain is enough: device-access is reached after the driver, the port and
    // ppdev have passed, and capability after the range and the kernel have.
    const bool ppdev = passed(diagnosis.checks, "device-access") && via != "direct";
    const bool direct =
        passed(diagnosis.checks, "capability") && passed(diagnosis.checks, "port-present") && via != "ppdev";
    diagnosis.usable = ppdev || direct;
    // When both ways work ppdev is named, which is also what the fixes assume as the default.
    diagnosis.via = ppdev ? "ppdev" : direct ? "direct" : "";
    if (diagnosis.usable) {
        diagnosis.verdict = portName + " can be used now, through " + diagnosis.via;
        return;
    }
    // Reads only the checks, which are complete by now, so it may be called before the verdict is
    // set.
    const Check* reason = reasonFor(diagnosis, via);
    diagnosis.verdict = portName + " cannot be used now" + (reason ? ": " + reason->detail : std::string());
}

Diagnosis simDiagnosis()
{
    Diagnosis diagnosis;
    diagnosis.checks.push_back(
        {"port-present", true, "sim: the simulated port, with a loopback plug in it; nothing to set up", ""});
    diagnosis.usable = true;
    diagnosis.via = "sim";
    diagnosis.verdict = "sim can be used now";
    return diagnosis;
}

} // namespace

Diagnosis diagnose(const SystemFiles& files, const std::vector<PortInfo>& ports, const PortChoice& choice,
                   const ProcessFacts& facts, std::string_view via)
{
    // The simulated port needs no kernel file, driver or privilege, so nothing of the machine is
    // looked at.
    if (choice.sim)
        return simDiagnosis();
    const Inputs in{files, ports, choice, facts, via};
    Diagnosis diagnosis;
    diagnosis.checks.push_back(portPresent(in));
    // Without a port, or with an address that belongs to another device, neither chain has
    // anything to judge.
    if (diagnosis.checks.back().ok) {
        addPpdevChain(in, diagnosis.checks);
        addDirectChain(in, diagnosis.checks);
    }
    // Added in either case, and it has no say in the verdict: the panel may fail while the port is
    // usable, or the reverse.
    diagnosis.checks.push_back(panel(in));
    const std::string name = choice.found ? describePort(*choice.found) : choice.name;
    judge(diagnosis, name, via);
    return diagnosis;
}

// Gives the first failure on the way asked for, in the order the checks were made, so with no way
// given a ppdev failure comes before a direct one. Null when none of them failed. The pointer is
// into the diagnosis and lasts only as long as its list of checks is unchanged.
const Check* reasonFor(const Diagnosis& diagnosis, std::string_view via)
{
    for (const Check& check : diagnosis.checks)
        if (!check.ok && onTheWay(check.check, via))
            return &check;
    return nullptr;
}

} // namespace port
