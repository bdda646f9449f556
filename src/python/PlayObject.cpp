#include "python/PlayObject.h"

#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/basics/Values.h"
#include "port/owning/Holds.h"
#include "port/owning/LastingPort.h"
#include "port/owning/TimingWarnings.h"
#include "port/sequence/PlayText.h"
#include "port/sequence/StepFile.h"
#include "python/Conversions.h"
#include "python/Errors.h"
#include "python/PlayRun.h"
#include "python/Released.h"

#include <optional>
#include <vector>

namespace py = pybind11;

namespace voltarix_python {

namespace {

using namespace std::chrono_literals;

std::string shown(const py::handle& value)
{
    return py::str(py::repr(value)).cast<std::string>();
}

// A step's time as the file of steps writes it: seconds from the start, or the file's own
// words ('+5ms' after the step before, '1.5ms').
std::string timeWord(const py::handle& time)
{
    if (py::isinstance<py::str>(time)) {
        std::string word = time.cast<std::string>();
        // One word: a time that spans words would read as part of what is set.
        if (word.empty() || word.find_first_of(" \t\n\r#") != std::string::npos)
            throw port::Error(port::ExitCode::Usage,
                              shown(time) +
                                  " is not a time: seconds from the start (0.0015), or '1.5ms', '+5ms'");
        return word;
    }
    return std::to_string(durationFrom(time, "a step's time").count()) + "ns";
}

// What a step sets, in the file's words: "data 0x81", or "D0=H D1=H" for pins and a level.
std::string settingWords(const py::handle& target, const py::handle& value)
{
    if (py::isinstance<py::str>(target)) {
        if (const auto reg = port::registerNamed(target.cast<std::string>()))
            return std::string(port::registerName(*reg)) + " " + std::to_string(byteFrom(value));
    }
    std::vector<py::handle> pins;
    if (py::isinstance<py::list>(target) || py::isinstance<py::tuple>(target)) {
        for (const py::handle& pin : target)
            pins.push_back(pin);
    } else {
        pins.push_back(target);
    }
    if (pins.empty())
        throw port::Error(port::ExitCode::Usage, "name a register ('data', 'control') or at least one pin");
    const char* level = levelFrom(value) ? "=H" : "=L";
    std::string words;
    for (const py::handle& pin : pins)
        words += (words.empty() ? "" : " ") + std::string(outputPinFrom(pin).name) + level;
    return words;
}

std::string stepLine(const py::handle& item, std::size_t index)
{
    const std::string where = "step " + std::to_string(index + 1) + ": ";
    if (!(py::isinstance<py::tuple>(item) || py::isinstance<py::list>(item)) || py::len(item) != 3)
        throw py::type_error(where + "a step is (time, register or pins, value), not " + shown(item));
    const auto parts = py::reinterpret_borrow<py::sequence>(item);
    try {
        return timeWord(parts[0]) + " " + settingWords(parts[1], parts[2]);
    } catch (const port::Error& error) {
        throw port::Error(error.code(), where + error.what(), error.fix());
    } catch (py::type_error& error) {
        throw py::type_error(where + error.what());
    }
}

port::Sequence sequenceFrom(const py::handle& steps)
{
    if (py::isinstance<py::str>(steps) || py::hasattr(steps, "__fspath__")) {
        const py::object path = py::module_::import("os").attr("fspath")(steps);
        if (!py::isinstance<py::str>(path))
            throw py::type_error("a file to play is named by a str path, not " + shown(path));
        const std::string name = path.cast<std::string>();
        std::string text;
        try {
            Released released;
            text = port::readPlayText(name);
        } catch (const port::Error& error) {
            throw port::Error(error.code(), error.what(), "name a file of steps or a watch log");
        }
        return port::readSequence(text);
    }
    if (!(py::isinstance<py::list>(steps) || py::isinstance<py::tuple>(steps)))
        throw py::type_error("steps are a list of (time, register or pins, value), or a file's path, not " +
                             shown(steps));
    std::vector<std::string> lines;
    std::size_t index = 0;
    for (const py::handle& item : steps)
        lines.push_back(stepLine(item, index++));
    return port::parseStepLines(lines);
}

double inSeconds(std::chrono::nanoseconds t)
{
    return static_cast<double>(t.count()) / 1e9;
}

// Plays dropped by the script before their end go on: kept here until they end, the port
// closes or the interpreter exits.
std::mutex& unattendedMutex = *new std::mutex;
std::vector<std::shared_ptr<PlayRun>>& unattended = *new std::vector<std::shared_ptr<PlayRun>>;

void forgetEnded()
{
    std::lock_guard lock(unattendedMutex);
    std::erase_if(unattended, [](const std::shared_ptr<PlayRun>& run) { return run->done(); });
}

// What Port.play() returns: the play goes on in the module's thread until its end or stop().
class PlayHandle
{
public:
    explicit PlayHandle(std::shared_ptr<PlayRun> run) : run(std::move(run)) {}
    ~PlayHandle()
    {
        if (!run || run->done())
            return;
        std::lock_guard lock(unattendedMutex);
        unattended.push_back(std::move(run));
    }
    PlayHandle(PlayHandle&&) = default;
    PlayHandle& operator=(PlayHandle&&) = delete;
    PlayHandle(const PlayHandle&) = delete;
    PlayHandle& operator=(const PlayHandle&) = delete;

    // True once over (raising what made it fail), False when timeout seconds pass first.
    // Ctrl-C stops the play, the lines put back, and raises KeyboardInterrupt.
    bool wait(const py::handle& timeout)
    {
        std::optional<port::Clock::time_point> deadline;
        if (!timeout.is_none())
            deadline = port::Clock::now() + durationFrom(timeout, "timeout");
        for (;;) {
            std::chrono::nanoseconds slice = 50ms;
            if (deadline)
                slice = std::clamp<std::chrono::nanoseconds>(*deadline - port::Clock::now(), 0ns, slice);
            bool over = false;
            {
                Released released;
                over = run->waitFor(slice);
            }
            if (over) {
                const port::PlayReport& played = run->report(); // raises what ended it, if a failure
                if (!warned) // once, however often the script waits (the interpreter's lock held)
                    warnOf(port::stepsWarning(played, run->timedInRealTime()));
                warned = true;
                return true;
            }
            if (deadline && port::Clock::now() >= *deadline)
                return false;
            if (PyErr_CheckSignals() != 0) {
                {
                    Released released;
                    run->stop();
                }
                throw py::error_already_set();
            }
        }
    }

    void stop()
    {
        Released released;
        run->stop();
    }

    bool done() const { return run->done(); }

    py::object report() const
    {
        if (!run->done())
            return py::none();
        const port::PlayReport& played = run->report();
        const port::Sequence& sequence = run->steps();
        py::dict result;
        result["steps"] = sequence.steps.size();
        result["played"] = played.achieved.size();
        result["stopped"] = played.stopped;
        py::dict lateness;
        lateness["median"] = played.lateness.percentile(0.5) / 1e6;
        lateness["p99"] = played.lateness.percentile(0.99) / 1e6;
        lateness["max"] = played.lateness.max() / 1e6;
        result["lateness"] = lateness;
        py::list achieved;
        for (std::size_t i = 0; i < played.achieved.size(); ++i) {
            py::dict step;
            step["register"] = std::string(port::registerName(sequence.steps[i].reg));
            step["value"] = played.written[i];
            step["asked"] = inSeconds(sequence.steps[i].at);
            step["achieved"] = inSeconds(played.achieved[i]);
            achieved.append(step);
        }
        result["achieved"] = achieved;
        return result;
    }

    std::string describe() const
    {
        return "<voltarix.Play " + std::to_string(run->steps().steps.size()) + " steps" +
               (run->done() ? " over>" : " playing>");
    }

private:
    std::shared_ptr<PlayRun> run;
    bool warned = false;
};

} // namespace

// The port's turn to play, taken and given back in the script port's own turn: the script's
// other threads may be writing meanwhile.
port::SequenceTurn::Way sequenceWay(const std::shared_ptr<Session>& session)
{
    return {[session](std::string* playing) {
                return session->port().asWrite([&](port::Port& underneath) {
                    auto* lasting = dynamic_cast<port::LastingPort*>(&underneath);
                    return lasting ? lasting->beginSequence(playing) : true;
                });
            },
            [session] {
                session->port().asWrite([](port::Port& underneath) {
                    if (auto* lasting = dynamic_cast<port::LastingPort*>(&underneath))
                        lasting->endSequence();
                });
            }};
}

py::object play(const std::shared_ptr<Session>& session, const py::handle& steps, std::uint64_t repeat,
                double speed, bool wait, bool queue)
{
    if (repeat == 0)
        throw port::Error(port::ExitCode::Usage, "repeat must be at least 1");
    if (!(speed >= 0.001 && speed <= 1000))
        throw port::Error(port::ExitCode::Usage,
                          "speed is from 0.001 to 1000 (2: twice as fast, 0.5: half as fast)");
    port::Sequence sequence = port::atSpeed(port::repeated(sequenceFrom(steps), repeat), speed);
    forgetEnded();
    std::unique_ptr<port::SequenceTurn> turn;
    if (!queue) {
        Released released;
        port::SequenceWait refused;
        refused.queueHint = "wait for it to end, or pass queue=True to play after it";
        turn = std::make_unique<port::SequenceTurn>(sequenceWay(session), refused);
    }
    PlayHandle handle(
        std::make_shared<PlayRun>(session, std::move(sequence), std::move(turn), sequenceWay(session)));
    if (wait)
        handle.wait(py::none());
    return py::cast(std::move(handle));
}

py::dict holdPins(const std::shared_ptr<Session>& session, const py::args& pins, const py::handle& level,
                  const py::handle& duration)
{
    const std::vector<const port::Pin*> chosen = outputPinsFrom(pins);
    const bool high = levelFrom(level);
    const auto span = durationFrom(duration, "duration");
    if (span < 1us || span > 7 * 24h)
        throw port::Error(port::ExitCode::Usage,
                          shown(duration) +
                              " is out of range: hold a line from 1 us to 7 days (600 is 10 minutes)");
    struct Written
    {
        port::Register reg;
        std::uint8_t value;
    };
    std::vector<Written> written;
    std::int64_t untilNs = 0;
    {
        Released released;
        for (port::Register reg : port::allRegisters) {
            const port::RegisterChange change = port::changeDriving(reg, chosen, high);
            if (!change.mask)
                continue;
            std::uint8_t value = 0;
            untilNs = session->port().asWrite([&](port::Port& underneath) {
                auto* lasting = dynamic_cast<port::LastingPort*>(&underneath);
                if (!lasting)
                    throw port::Error(port::ExitCode::Failed, "this port cannot hold its lines");
                return lasting->hold(reg, change.mask, change.bits, span, &value).untilNs;
            });
            written.push_back({reg, value});
        }
    }
    py::dict result;
    result["until"] = static_cast<double>(untilNs) / 1e9;
    for (const Written& w : written)
        result[py::str(std::string(port::registerName(w.reg)))] = w.value;
    return result;
}

void addPlayClass(py::module_& module)
{
    py::class_<PlayHandle>(module, "Play",
                           "What Port.play() returns: the steps played in a thread of the module's.")
        .def("wait", &PlayHandle::wait, py::arg("timeout") = py::none(),
             "wait(timeout=None) -> bool\n\n"
             "Waits for the play's end: True once it is over (raising what made it fail), False when\n"
             "timeout seconds pass first. Ctrl-C stops it, the lines put back, and raises\n"
             "KeyboardInterrupt.")
        .def("stop", &PlayHandle::stop,
             "stop()\n\nEnds the play now and puts back what the lines were before its first step.")
        .def_property_readonly("done", &PlayHandle::done, "Whether the play is over.")
        .def_property_readonly(
            "report", &PlayHandle::report,
            "None while it plays; then a dict: steps, played, stopped, lateness (median, p99, max)\n"
            "and achieved (each step played: register, value, asked, achieved), times in seconds\n"
            "from the start.")
        .def("__repr__", &PlayHandle::describe);
}

void stopAllPlays()
{
    std::vector<std::shared_ptr<PlayRun>> left;
    {
        std::lock_guard lock(unattendedMutex);
        left.swap(unattended);
    }
    PlayRun::stopAll();
}

} // namespace voltarix_python
