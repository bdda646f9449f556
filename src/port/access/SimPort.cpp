#include "port/access/SimPort.h"

#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/basics/Values.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port {

namespace {

constexpr std::uint8_t dataDirectionInput = 0x20; // control bit 5: the data lines let go

[[noreturn]] void refuseFile(const std::string& path, const std::string& why, std::string fix = {})
{
    throw Error(ExitCode::Failed, "the simulated port cannot keep its registers in " + path + ": " + why,
                std::move(fix));
}

// /tmp is everyone's: the folder must be this user's own, and nobody else's to change.
std::string privateTmpFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/voltarix-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        refuseFile(folder, std::strerror(errno));
    struct stat info = {};
    if (lstat(folder.c_str(), &info) != 0)
        refuseFile(folder, std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        refuseFile(folder, "it is a symbolic link, which someone else may have put there", "rm " + folder);
    if (!S_ISDIR(info.st_mode))
        refuseFile(folder, "it is not a folder", "rm " + folder);
    if (info.st_uid != getuid())
        refuseFile(folder, "it belongs to another user (uid " + std::to_string(info.st_uid) + ")",
                   "sudo rm -r " + folder + ", or set XDG_RUNTIME_DIR");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        refuseFile(folder, "others may write in it", "chmod 700 " + folder);
    return folder;
}

// Items of an environment variable's comma-separated list; an empty item is an error.
template <typename Take> void forEachItem(const char* variable, Take take)
{
    const char* text = std::getenv(variable);
    if (!text || !*text)
        return;
    std::string_view rest = text;
    while (true) {
        const auto comma = rest.find(',');
        take(rest.substr(0, comma));
        if (comma == std::string_view::npos)
            return;
        rest.remove_prefix(comma + 1);
    }
}

[[noreturn]] void refuseFault(const char* variable, std::string_view item, const char* expected)
{
    throw Error(ExitCode::Usage, std::string(variable) + ": " + quoted(item) + " is not " + expected);
}

std::uint8_t brokenInputsFromEnvironment()
{
    constexpr const char* variable = "VOLTARIX_SIM_BROKEN";
    std::uint8_t broken = 0;
    forEachItem(variable, [&](std::string_view item) {
        const Pin* pin = findPin(item);
        if (!pin || pin->direction != Direction::Input)
            refuseFault(variable, item,
                        "an input pin (10, 11, 12, 13, 15 or nAck, Busy, PaperOut, Select, nError)");
        broken |= static_cast<std::uint8_t>(1u << pin->bit);
    });
    return broken;
}

const Pin* dataPin(std::string_view text)
{
    const Pin* pin = findPin(text);
    return pin && pin->reg == Register::Data && pin->direction == Direction::Output ? pin : nullptr;
}

std::array<std::uint8_t, 8> shortsFromEnvironment()
{
    constexpr const char* variable = "VOLTARIX_SIM_SHORTED";
    std::array<std::uint8_t, 8> shorted{};
    forEachItem(variable, [&](std::string_view item) {
        const auto colon = item.find(':');
        const Pin* a = colon == std::string_view::npos ? nullptr : dataPin(item.substr(0, colon));
        const Pin* b = colon == std::string_view::npos ? nullptr : dataPin(item.substr(colon + 1));
        if (!a || !b || a == b)
            refuseFault(variable, item, "two different data pins joined by a colon (2:3, or D0:D1)");
        shorted[static_cast<std::size_t>(a->bit)] |= static_cast<std::uint8_t>(1u << b->bit);
        shorted[static_cast<std::size_t>(b->bit)] |= static_cast<std::uint8_t>(1u << a->bit);
    });
    // Three pins soldered in a row are one node: what is joined to a neighbour is joined to all.
    for (int pass = 0; pass < 8; ++pass)
        for (auto& joined : shorted)
            for (int other = 0; other < 8; ++other)
                if (joined & (1u << other))
                    joined |= shorted[static_cast<std::size_t>(other)];
    return shorted;
}

bool isDataOutput(const Pin& pin)
{
    return pin.direction == Direction::Output && pin.reg == Register::Data;
}

std::string describePlug(std::uint8_t brokenInputs, const std::array<std::uint8_t, 8>& shortedTo)
{
    std::string text;
    const auto add = [&text](const std::string& fault) { text += (text.empty() ? "" : ", ") + fault; };
    for (const Pin& pin : allPins())
        if (pin.direction == Direction::Input && (brokenInputs & (1u << pin.bit)))
            add("pin " + std::to_string(pin.number) + " cut");
    for (const Pin& a : allPins())
        for (const Pin& b : allPins())
            if (isDataOutput(a) && isDataOutput(b) && a.number < b.number &&
                (shortedTo[static_cast<std::size_t>(a.bit)] & (1u << b.bit)))
                add("pins " + std::to_string(a.number) + " and " + std::to_string(b.number) + " shorted");
    return text.empty() ? "intact" : text;
}

// Holds the file's lock for one read-modify-write, so that two programs writing at once
// each keep the other's register.
class FileLock
{
public:
    explicit FileLock(int fd) : fd(fd) { flock(fd, LOCK_EX); }
    ~FileLock() { flock(fd, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd;
};

} // namespace

std::string SimPort::registersFile()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info = {};
    if (runtime && *runtime && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
        return std::string(runtime) + "/voltarix-sim";
    // Not ".../sim": that is where an owner of the simulated port listens.
    return privateTmpFolder() + "/sim-registers";
}

std::string SimPort::plugFaults() const
{
    return describePlug(brokenInputs, shortedTo);
}

std::string SimPort::plugFaultsFromEnvironment()
{
    return describePlug(brokenInputsFromEnvironment(), shortsFromEnvironment());
}

SimPort::SimPort()
    : filePath(registersFile()), brokenInputs(brokenInputsFromEnvironment()),
      shortedTo(shortsFromEnvironment())
{
    fd = ::open(filePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            refuseFile(filePath, "it is a symbolic link", "rm " + filePath);
        refuseFile(filePath, std::strerror(errno));
    }
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refuseFile(filePath, "it is not a plain file", "rm " + filePath);
    }
}

SimPort::~SimPort()
{
    ::close(fd);
}

// One system call: watch samples this in a tight loop. A file shorter than three bytes (or
// none yet) is the port at rest.
SimPort::Outputs SimPort::outputs() const
{
    std::uint8_t bytes[3] = {0, 0, controlAtRest};
    const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
    if (got < 0)
        throw Error(ExitCode::Failed,
                    "cannot read the simulated port's file " + filePath + ": " + std::strerror(errno));
    return {bytes[0], bytes[2]};
}

// The data pins' levels: what was written, unless the lines were let go (they float high)
// or two of them are soldered together (the low one wins).
std::uint8_t SimPort::dataLines(Outputs out) const
{
    if (out.control & dataDirectionInput)
        return 0xFF;
    std::uint8_t lines = out.data;
    for (int bit = 0; bit < 8; ++bit) {
        const std::uint8_t node =
            shortedTo[static_cast<std::size_t>(bit)] | static_cast<std::uint8_t>(1u << bit);
        if ((out.data & node) != node)
            lines &= static_cast<std::uint8_t>(~(1u << bit));
    }
    return lines;
}

// The status register as the plug makes it: each input pin at the level of the output it is
// wired to; an input with no wire, or a cut one, floats high. Bits 0-2 carry no line: 0.
std::uint8_t SimPort::status(Outputs out) const
{
    const std::uint8_t lines = dataLines(out);
    const auto outputHigh = [&](const Pin& pin) {
        return pin.reg == Register::Data ? ((lines >> pin.bit) & 1) != 0 : pinIsHigh(pin, out.control);
    };
    std::uint8_t value = 0;
    for (const Pin& input : allPins()) {
        if (input.direction != Direction::Input)
            continue;
        bool high = true;
        if (!(brokenInputs & (1u << input.bit)))
            for (const Wire& wire : loopbackWires())
                if (wire.inputPin == input.number)
                    high = outputHigh(allPins()[static_cast<std::size_t>(wire.outputPin - 1)]);
        value = withPinLevel(input, value, high);
    }
    return value;
}

std::uint8_t SimPort::read(Register r)
{
    const Outputs out = outputs();
    switch (r) {
    case Register::Data:
        return dataLines(out);
    case Register::Status:
        return status(out);
    case Register::Control:
        return out.control;
    }
    return 0;
}

std::uint8_t SimRegisterReader::read(Register r) const
{
    return port->SimPort::read(r);
}

void SimPort::write(Register r, std::uint8_t value)
{
    if (r == Register::Status)
        throw Error(ExitCode::Usage, "the status register is input only: it cannot be written",
                    "write data or control");
    FileLock lock(fd);
    Outputs out = outputs();
    (r == Register::Data ? out.data : out.control) = value;
    // The status byte is kept too, so that the file shows the whole port to whoever looks.
    const std::uint8_t bytes[3] = {out.data, status(out), out.control};
    errno = 0;
    if (pwrite(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw Error(ExitCode::Failed, "cannot write the simulated port's file " + filePath + ": " +
                                          std::strerror(errno ? errno : ENOSPC));
}

} // namespace port
