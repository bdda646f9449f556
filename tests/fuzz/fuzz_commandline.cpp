// The companion's whole command line: bytes split into arguments (at newlines and NULs), run
// as the program runs them, always on the simulated port in a folder of its own.
//
// What must hold: nothing crashes; every run ends, a watch or pulse without bound included
// (a timer asks them to stop after a moment, exactly as Ctrl-C does); the exit status is
// one the help lists; a value the parsers refuse ends with 2; and a run that ends with 2 has
// changed nothing on the port.
//
// Never a real port and never a file outside the temporary folders: an input that could name
// another port (-p, --port), open a file (-o, --output; only /dev/null and /dev/full are let
// through) or read one (play FILE; only - and /dev/null) is passed over. So is one that could go
// to the background (--background): it would fork the fuzzer, and leave a process behind that
// nothing stops. --hold and --for end as a watch does, at the timer's request.

#include "cli/CommandLine.h"
#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/basics/Values.h"
#include "port/timing/StopSignals.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Asks the running command to stop, as Ctrl-C would, once a run has taken too long: a timer
// whose signal only records the request. A signal libFuzzer leaves alone.
const int patienceSignal = SIGRTMIN + 1;
timer_t patience;

extern "C" void outOfPatience(int)
{
    port::requestStop(SIGTERM);
}

void startPatience()
{
    struct sigaction action = {};
    action.sa_handler = outOfPatience;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    require(sigaction(patienceSignal, &action, nullptr) == 0);
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = patienceSignal;
    require(timer_create(CLOCK_MONOTONIC, &event, &patience) == 0);
}

void setPatience(long milliseconds)
{
    itimerspec span = {};
    span.it_value.tv_nsec = milliseconds * 1'000'000;
    timer_settime(patience, 0, &span, nullptr);
}

std::vector<std::string> folders; // removed when the fuzzer ends
std::string registersFile;
int devNull = -1;
int savedStderr = -1;

std::string temporaryFolder()
{
    std::string folder = "/tmp/voltarix-fuzz-XXXXXX";
    require(mkdtemp(folder.data()) != nullptr);
    folders.push_back(folder);
    return folder;
}

void removeFolders()
{
    for (const std::string& folder : folders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

std::vector<std::string> argumentsOf(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' || data[i] == '\0')
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    return arguments;
}

bool harmlessOutput(std::string_view path)
{
    return path == "/dev/null" || path == "/dev/full";
}

// on runs whatever follows "--": a line that could name a program is passed over, so that
// fuzz input never runs one (on --json, and on's refusals, are still reached).
bool namesAProgram(const std::vector<std::string>& arguments)
{
    const bool on = std::find(arguments.begin(), arguments.end(), "on") != arguments.end();
    return on && std::find(arguments.begin(), arguments.end(), "--") != arguments.end();
}

// Anything that could reach another port, write a file or run a program of the fuzzer's choosing.
bool safe(const std::vector<std::string>& arguments)
{
    if (namesAProgram(arguments))
        return false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view a = arguments[i];
        if (a == "--")
            return true; // what follows is taken as plain values
        if ((a == "-o" || a == "--output") && i + 1 < arguments.size() && harmlessOutput(arguments[i + 1])) {
            ++i;
            continue;
        }
        if (a.starts_with("--p") || a.starts_with("--o") || a.starts_with("--b"))
            return false;
        // Short options may be run together ("-jpsim"); a single dash also starts negative numbers.
        if (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find_first_of("po") != std::string_view::npos)
            return false;
    }
    return true;
}

// play reads the file it is given: only the standard input (/dev/null here) and /dev/null itself
// are let through. An option's value is passed over; "--" would make any word a file.
bool playReadsNothingElse(const std::vector<std::string>& arguments)
{
    auto a = std::find(arguments.begin(), arguments.end(), "play");
    if (a == arguments.end())
        return true;
    for (++a; a != arguments.end(); ++a) {
        if (*a == "--repeat" || *a == "--speed" || *a == "--registers") {
            if (++a == arguments.end())
                break;
            continue;
        }
        if (*a == "-" || *a == "/dev/null" || (a->starts_with('-') && *a != "--"))
            continue;
        return false;
    }
    return true;
}

// Help and version end the run before any value is looked at; after "--" options are values.
bool valuesReachTheirParsers(const std::vector<std::string>& arguments)
{
    for (const std::string& a : arguments)
        if (a.starts_with("-h") || a == "--help" || a == "--version" || a == "--")
            return false;
    return true;
}

template <typename Parse> bool refused(Parse parse, const std::string& text)
{
    try {
        parse(text);
        return false;
    } catch (const port::Error&) {
        return true;
    }
}

// A value that its parser refuses, where the command line surely hands it to that parser.
bool holdsRefusedValue(const std::vector<std::string>& arguments)
{
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const std::string& value = arguments[i + 1];
        if (!value.empty() && value[0] == '-')
            continue; // taken for an option, not a value
        if ((option == "--width" || option == "--period" || option == "--interval" ||
             option == "--duration" || option == "--debounce" || option == "--idle-timeout" ||
             option == "--for") &&
            refused(port::parseDuration, value))
            return true;
        if ((option == "--count" || option == "--parallel") && refused(port::parseCount, value))
            return true;
        if (option == "write" && i + 2 < arguments.size() && (value == "data" || value == "control") &&
            !arguments[i + 2].starts_with("-") && refused(port::parseByte, arguments[i + 2]))
            return true;
        if (option == "pulse" &&
            (!port::findPin(value) || port::findPin(value)->direction != port::Direction::Output))
            return true;
    }
    return false;
}

std::string registers()
{
    std::ifstream file(registersFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int run(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    port::clearStopRequest();
    setPatience(50);
    dup2(devNull, STDERR_FILENO);
    const int status = cli::runCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    dup2(savedStderr, STDERR_FILENO);
    setPatience(0);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The simulated port's registers, and an empty tree where the kernel's files would be.
    const std::string runtime = temporaryFolder();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VOLTARIX_ROOT", temporaryFolder().c_str(), 1);
    unsetenv("VOLTARIX_SIM_BROKEN");
    unsetenv("VOLTARIX_SIM_SHORTED");
    unsetenv("SUDO_UID"); // the harness stays who it is when the sim drops privileges
    unsetenv("SUDO_GID");
    registersFile = runtime + "/voltarix-sim";
    devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    savedStderr = dup(STDERR_FILENO);
    require(devNull >= 0 && savedStderr >= 0);
    dup2(devNull, STDOUT_FILENO); // libFuzzer reports on stderr
    // play - reads the standard input: empty at once, never a terminal to wait on.
    const int nothingToRead = open("/dev/null", O_RDONLY | O_CLOEXEC);
    require(nothingToRead >= 0 && dup2(nothingToRead, STDIN_FILENO) == STDIN_FILENO);
    close(nothingToRead);
    startPatience();
    std::atexit(removeFolders);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments = argumentsOf(data, size);
    // mqtt reads the file it is given and connects where it says: its file and payloads have
    // a target of their own (fuzz_bridge).
    if (arguments.size() > 24 || !safe(arguments) || !playReadsNothingElse(arguments) ||
        std::find(arguments.begin(), arguments.end(), "mqtt") != arguments.end())
        return -1; // not added to the corpus
    arguments.insert(arguments.begin(), {"voltarix-port", "-p", "sim"});

    const std::string before = registers();
    const int status = run(arguments);
    const int listed[] = {0, 1, 2, 3, 4, 128 + SIGHUP, 128 + SIGINT, 128 + SIGTERM};
    require(std::find(std::begin(listed), std::end(listed), status) != std::end(listed));
    if (status == 2)
        require(registers() == before);
    if (valuesReachTheirParsers(arguments) && holdsRefusedValue(arguments))
        require(status == 2);
    return 0;
}
