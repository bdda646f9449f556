/*
 * Binds an open parallel port, its triggers, watches and pin events to Python classes. A call
 * first turns its Python arguments into plain values and plans, then takes a shared hold on the
 * session from ScriptPort::session(), and works on the port with the interpreter's lock released
 * wherever it may have to wait. Results become Python objects again only after the lock is back.
 * The single-register reads and writes and the trigger try a quick path first that keeps the lock.
 * Iterators and trigger results wait in slices of 20 ms, so a close() from another thread or a
 * Ctrl-C can get in between. addPortObject() registers the helper classes, then Port, then the
 * trigger method and open().
 */
#include "python/PortObject.h"

#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/basics/Values.h"
#include "port/events/EdgeDetector.h"
#include "port/owning/ServedPulses.h"
#include "port/owning/TimingWarnings.h"
#include "port/timing/PulseDriver.h"
#include "port/timing/SelfTest.h"
#include "port/timing/Wait.h"
#include "python/CallArguments.h"
#include "python/Conversions.h"
#include "python/Errors.h"
#include "python/EventRun.h"
#include "python/PlayObject.h"
#include "python/Released.h"
#include "python/ScriptPort.h"
#include "python/Stoppable.h"
#include "python/WatchRun.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace voltarix_python {

namespace {

using namespace std::chrono_literals;

// The Python Port: the session while open. close() lets go of it; work already under way in
// other threads keeps it until that work is done.
class ScriptPort
{
public:
    explicit ScriptPort(std::shared_ptr<Session> session) : current(std::move(session)) {}
    // A Port collected unclosed ends its watches, as close() does; the port itself goes
    // once nothing else of the script uses it.
    ~ScriptPort()
    {
        // Empty after close() or after a move, and then there is nothing to finish. open() relies
        // on this: the local Port it moves from must not end the session it has just handed over.
        if (current)
            current->finish();
    }
    // Declaring the moves rules out copies. A second ScriptPort on the same session would call
    // finish() when it was collected, ending the watches of the one still in use.
    ScriptPort(ScriptPort&&) = default;
    ScriptPort& operator=(ScriptPort&&) = default;

    // Hands out a shared hold, not a reference: once a caller releases the interpreter's lock,
    // another thread may close() the Port, and the caller's hold keeps the session alive until its
    // work is done. Methods that touch the port come through here, which is how they raise on a
    // closed one.
    std::shared_ptr<Session> session() const
    {
        if (!current)
            throw closedError();
        return current;
    }
    bool closed() const { return !current; }
    void close()
    {
        // A second close(), or a with block ending after an explicit close(), finds nothing left
        // and returns quietly.
        if (!current)
            return;
        // The member is emptied while the interpreter's lock is still held, so other threads see
        // the Port as closed before finish() begins, and two closes at once cannot both take the
        // session.
        std::shared_ptr<Session> last = std::move(current);
        Released released;
        // Comes before the hold is dropped: work in other threads may share the session, so
        // dropping this hold alone would not tell that work to end.
        last->finish();
        last.reset(); // the port closes here unless a watch still ends
    }

private:
    // Empty once closed or moved from; closed() is just that test. It is read and changed with the
    // interpreter's lock held, which is what guards it, as it has no mutex of its own.
    std::shared_ptr<Session> current;
};

std::uint8_t readRegister(const ScriptPort& self, port::Register r)
{
    // Held in a local for the whole call, since read() below runs with the lock released and a
    // close() may empty the member meanwhile.
    const auto session = self.session();
    // An empty answer means the register could not be had without waiting. Only then is the price
    // of releasing the lock paid, and the read made again the waiting way.
    if (const auto value = session->port().tryRead(r))
        return *value;
    Released released;
    return session->port().read(r);
}

// The fast way first, with the interpreter's lock kept: a write costs about a microsecond, and
// releasing the lock would cost as much. Only a write that must wait lets other threads run.
void writeRegister(const ScriptPort& self, port::Register r, const py::handle& value)
{
    // Converted while the interpreter's lock is held, as it reads a Python object. It also comes
    // before anything is sent, so a value that cannot be converted leaves the register alone.
    const std::uint8_t byte = byteFrom(value);
    const auto session = self.session();
    // False means the byte was not written, and the same byte then goes through write(), which may
    // wait.
    if (session->port().tryWrite(r, byte))
        return;
    Released released;
    session->port().write(r, byte);
}

// Some bits of a register set, the others kept, in one step (no other program's write lands
// between the read and the write).
std::uint8_t updateRegister(const ScriptPort& self, const py::handle& name, const py::handle& mask,
                            const py::handle& bits)
{
    // str() gives a text for whatever was passed, so that the error can quote it. That text alone
    // is not enough to accept the argument: an object that merely prints as 'data' is turned down
    // by the isinstance check below.
    const std::string text = py::str(name).cast<std::string>();
    const auto reg = port::registerNamed(text);
    // Status is a real register name and passes registerNamed(), but its lines are inputs, so it
    // has to be refused separately.
    if (!py::isinstance<py::str>(name) || !reg || *reg == port::Register::Status)
        throw port::Error(port::ExitCode::Usage,
                          port::quoted(text) + " is not a register that can be written: use data or control");
    // Both bytes are taken from Python before Released below; after it no Python object may be
    // touched.
    const std::uint8_t maskByte = byteFrom(mask);
    const std::uint8_t bitsByte = byteFrom(bits);
    const auto session = self.session();
    Released released;
    return session->port().update(*reg, maskByte, bitsByte);
}

// Shared by high() and low(). Works register by register: the chosen pins are sorted into one mask
// and one set of bits for each register, and each register concerned gets one update. Pins spread
// over two registers therefore change in two updates, one after the other, in the order of
// allRegisters.
void drive(const ScriptPort& self, const py::args& pins, bool high)
{
    // Names are resolved before the first update, so a pin that is refused stops the call with no
    // line changed.
    const std::vector<const port::Pin*> chosen = outputPinsFrom(pins);
    const auto session = self.session();
    Released released;
    // The pins of one register change together, in one step: where the port is served to
    // other programs too, none of their writes lands between the read and the write.
    for (port::Register reg : port::allRegisters) {
        // An empty mask means none of the chosen pins is on this register, and it is then not
        // written at all. For high(2, 3) both pins are on data, so data gets a single update and
        // control none.
        const port::RegisterChange change = port::changeDriving(reg, chosen, high);
        if (change.mask)
            session->port().update(reg, change.mask, change.bits);
    }
}

// Takes the raw register byte and lets pinIsHigh() turn it into the electrical level, so a line
// the hardware inverts still reads as it is on the connector.
bool level(const ScriptPort& self, const py::handle& pinName)
{
    const port::Pin& pin = pinFrom(pinName);
    // Has to come before the read: a ground pin has no register bit to look at. The answer is
    // given without asking for the session.
    if (pin.direction == port::Direction::Ground)
        return false;
    return port::pinIsHigh(pin, readRegister(self, pin.reg));
}

py::dict readAll(const ScriptPort& self)
{
    const auto session = self.session();
    // Declared outside the block so the bytes outlive it. The block's end takes the interpreter's
    // lock back, which building the dict below requires.
    std::array<std::uint8_t, 3> values{};
    {
        Released released;
        values = session->port().readAll();
    }
    py::dict snapshot;
    // The array is indexed by a register's offset from the base address, not by its place in
    // allRegisters, so the two orders need not agree.
    for (port::Register reg : port::allRegisters)
        snapshot[py::str(std::string(port::registerName(reg)))] = values[port::offsetOf(reg)];
    return snapshot;
}

std::string_view levelName(bool high)
{
    return high ? "H" : "L";
}

// Widths from the library come in microseconds; scripts get seconds.
py::dict pulse(const ScriptPort& self, const py::handle& pin, const py::handle& width, std::uint64_t count,
               const py::handle& period)
{
    // The whole plan is built and checked before the session is asked for, so a wrong argument is
    // reported without the port being touched. The pin is kept as a pointer, and plan.pin is read
    // again for the result.
    port::PulsePlan plan;
    plan.pin = &pinFrom(pin);
    plan.width = durationFrom(width, "width");
    // Only zero can arrive here: the parameter is unsigned, and pybind11 refuses a negative number
    // with a TypeError before the call.
    if (count == 0)
        throw port::Error(port::ExitCode::Usage, "count must be at least 1");
    plan.count = count;
    // The period runs from start to start, so without one the gap is as long as the pulse: a width
    // of 0.001 s gives a period of 0.002 s, half of it active.
    plan.period = period.is_none() ? plan.width * 2 : durationFrom(period, "period");
    port::checkPulsePlan(plan);
    const auto session = self.session();
    // The whole train runs inside one exclusively(), so other users of the port wait until the
    // last pulse is over. The lambdas may capture by reference because the call returns only after
    // they have run.
    const port::PulseReport report = stoppable([&] {
        return session->port().exclusively([&plan](port::Port& port) {
            // Served by another program, that program times them on its own clock.
            if (auto atOwner = port::pulsesAtOwner(port, plan, [] { return port::stopSignal() != 0; }))
                return *atOwner;
            // Reached when pulsesAtOwner() gave an empty answer; the pulses are then timed in this
            // process.
            return port::drivePulses(port, plan);
        });
    });
    // Whether the timing ran under real time matters only to the wording of the warning, so the
    // port is asked about it just when some width strayed.
    if (report.outOfTolerance != 0) {
        bool realTime = false;
        {
            // Closed off in its own block: asWrite() may wait for the port, while warnOf() after
            // it needs the interpreter's lock back.
            Released released;
            realTime =
                session->port().asWrite([](port::Port& port) { return port::timedInRealTime(port, false); });
        }
        warnOf(port::pulsesWarning(plan, report, realTime));
    }
    const port::WidthStats& widths = report.widths;
    py::dict result;
    result["pin"] = std::string(plan.pin->name);
    result["pin_number"] = plan.pin->number;
    // The pulse goes to the level opposite the one the pin had at the start, so active is derived
    // from idle. A pin that was low gives idle 'L' and active 'H'.
    result["idle"] = levelName(report.idleHigh);
    result["active"] = levelName(!report.idleHigh);
    result["width"] = seconds(plan.width);
    result["count"] = plan.count;
    result["period"] = seconds(plan.period);
    // The number of widths measured, as against count, which is the number asked for.
    result["done"] = widths.count();
    py::list achieved;
    // The report holds microseconds and scripts get seconds: 5000 becomes 0.005. The summary
    // values below are divided in the same way.
    for (double us : widths.widths())
        achieved.append(us / 1e6);
    result["achieved"] = achieved;
    py::dict summary;
    summary["min"] = widths.min() / 1e6;
    // percentile() takes a fraction, not a percentage: 0.5 is the median and 0.99 the p99.
    summary["median"] = widths.percentile(0.5) / 1e6;
    summary["p99"] = widths.percentile(0.99) / 1e6;
    summary["max"] = widths.max() / 1e6;
    summary["mean"] = widths.mean() / 1e6;
    result["summary"] = summary;
    return result;
}

// Runs the test with the port held exclusively, then turns the results into Python objects. The
// results are plain C++ values until then, so nothing of Python is needed during the test.
py::dict selftest(const ScriptPort& self)
{
    const auto session = self.session();
    const std::vector<port::WireResult> results = stoppable([&] {
        return session->port().exclusively([](port::Port& port) { return port::runSelfTest(port); });
    });
    py::list wires;
    bool passed = true;
    for (const port::WireResult& r : results) {
        py::dict wire;
        wire["output_pin"] = r.wire.outputPin;
        // Pin numbers start at 1 and the table at index 0: pin 2 is entry 1. This needs allPins()
        // to stay ordered by pin number with no gaps.
        wire["output"] = std::string(port::allPins()[static_cast<std::size_t>(r.wire.outputPin - 1)].name);
        wire["input_pin"] = r.wire.inputPin;
        wire["input"] = std::string(port::allPins()[static_cast<std::size_t>(r.wire.inputPin - 1)].name);
        wire["result"] = std::string(port::outcomeName(r.outcome));
        // The key exists only for a shorted wire, so scripts have to look at result before they
        // read it.
        if (r.outcome == port::WireOutcome::Shorted)
            wire["with_pin"] = r.otherPin;
        // One wire with another outcome is enough to make the whole test fail, and no later wire
        // can turn it back.
        passed = passed && r.outcome == port::WireOutcome::Pass;
        wires.append(wire);
    }
    py::dict result;
    result["wires"] = wires;
    result["passed"] = passed;
    return result;
}

// A trigger as scripts see it: what was asked at once, what was achieved once it is over.
class TriggerHandle
{
public:
    // session: the port it went out on, asked whether its owner timed it under real time only
    // where its width strayed (a warning says why).
    TriggerHandle(std::shared_ptr<port::PendingTrigger> pending, std::weak_ptr<Session> session)
        : pending(std::move(pending)), session(std::move(session))
    {
    }

    const port::TriggerPlan& asked() const { return pending->asked(); }
    // Known from the start, so unlike result() it does not wait. Microseconds become seconds here
    // as well.
    double delay() const { return pending->delayUs() / 1e6; }
    bool done() const { return pending->done(); }
    // Waits with the interpreter free, looking at Ctrl-C every few milliseconds. The first
    // time it is over, a width too far off is warned of (VoltarixWarning).
    port::TriggerResult result() const
    {
        // Waits in short slices instead of once to the end: the interpreter runs Python's signal
        // handlers only when asked with its lock held, so one long wait would leave Ctrl-C
        // unanswered until the reset.
        for (;;) {
            std::optional<port::TriggerResult> over;
            {
                Released released;
                // Empty when the slice ran out with the code still held. The loop then checks for
                // signals and waits again.
                over = pending->waitFor(20ms);
            }
            if (over) {
                if (!warned) // once, however often the script asks (the interpreter's lock held)
                    warnIfOff(*over);
                warned = true;
                return *over;
            }
            // Nonzero means a signal handler raised, usually KeyboardInterrupt. The error is
            // already set in the interpreter, and error_already_set carries it through the C++
            // frames. Only the waiting ends here; nothing tells the trigger to stop.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        }
    }

private:
    void warnIfOff(const port::TriggerResult& over) const
    {
        // The usual way out: a width within tolerance costs no question to the port and gives no
        // warning.
        if (!port::triggerOutOfTolerance(over))
            return;
        bool realTime = false;
        // With the session gone there is no port left to ask, and the warning is worded as for
        // timing without real time.
        if (const auto open = session.lock()) {
            Released released;
            // The port underneath, which knows its owner (exclusively() hands a stand-in).
            realTime =
                open->port().asWrite([](port::Port& port) { return port::timedInRealTime(port, false); });
        }
        warnOf(port::triggerWarning(over, realTime));
    }

    // Shared with whatever completes the trigger, so the result can still be written after the
    // script has dropped its Trigger, and read after the sender has moved on.
    std::shared_ptr<port::PendingTrigger> pending;
    // Weak, so that a Trigger a script keeps in a list does not hold the port open after close().
    std::weak_ptr<Session> session;
    // Mutable because result() is const: the Python properties work on a const handle, and reading
    // width is enough to set this.
    mutable bool warned = false;
};

// Has three ways through. Without wait, tryStart() is tried first and start() follows if it cannot
// go at once; with wait, send() blocks to the end. All three return a TriggerHandle, so scripts
// see the same object whichever was taken.
TriggerHandle trigger(const ScriptPort& self, const port::TriggerPlan& plan, bool wait)
{
    // Checked before the session or a sender is touched, so a plan that is refused puts nothing on
    // the lines.
    port::checkTriggerPlan(plan);
    const auto session = self.session();
    // The fast way first, with the interpreter's lock kept, as a write's: where nothing needs
    // a wait, giving the lock up and taking it back would cost more than the trigger's start.
    if (port::TriggerSender* made = session->madeTriggers(); made && !wait)
        if (auto started = made->tryStart(plan))
            return TriggerHandle(std::move(started), session);
    std::shared_ptr<port::PendingTrigger> pending;
    {
        Released released;
        // The sender is reached by reference and belongs to the session, so the session held above
        // must outlive its use. Making it is left to this side of Released, where a delay does not
        // stop the script's other threads.
        port::TriggerSender& sender = session->triggers();
        // Returning from inside the released block is allowed because a TriggerHandle holds no
        // Python object. The conversion to one happens in triggerMethod(), with the lock back.
        if (!wait)
            return TriggerHandle(sender.start(plan), session);
        const port::TriggerResult result = sender.send(plan);
        // The trigger is already over, so it is wrapped as a pending one completed on the spot.
        // done() and result() then work without a case of their own for wait=True.
        pending = std::make_shared<port::PendingTrigger>(plan, result.delayUs);
        pending->complete(result);
    }
    TriggerHandle done(pending, session);
    // Returns without waiting, as the result is already there. It stands outside the block above
    // because result() gives the warning and releases the lock itself.
    done.result(); // says a width too far off now, where the script waited for it
    return done;
}

// pybind11's bool conversion, in its converting mode, since triggerCalled() gets raw arguments.
// True, 1 and objects with a truth method are taken, and None counts as False. A string such as
// 'no' has no such method, so it raises TypeError where Python's truth test would have made it
// True.
bool flagFrom(const py::handle& value, const char* what)
{
    py::detail::make_caster<bool> flag;
    if (!flag.load(value, true))
        throw py::type_error(std::string(what) + " is True or False, not " +
                             py::repr(value).cast<std::string>());
    return py::detail::cast_op<bool>(flag);
}

// trigger(code, width=0.005, reset=0, wait=True), called the interpreter's vector way and its
// arguments matched here: a trial's triggers are the calls whose time matters most, and
// pybind11's dispatch (a tuple and a dict made of the arguments each call) is half of what
// the call costs over a write.
TriggerHandle triggerCalled(const ScriptPort& self, PyObject* const* args, std::size_t positional,
                            PyObject* keywords)
{
    // Static, so the names are prepared once and not on each trigger.
    static const CallArguments parameters("trigger", {"code", "width", "reset", "wait"});
    // Filled in the order of the names above. A parameter that was left out stays a null handle,
    // which tests false below; this differs from a None passed explicitly, which is a real object
    // and goes to the conversion.
    std::array<py::handle, 4> given;
    parameters.match(args, positional, keywords, 1, given);
    port::TriggerPlan plan;
    // Used without a test, unlike the other three: match() has to have refused a call without
    // code.
    plan.code = byteFrom(given[0]);
    // The default comes from a fresh TriggerPlan, so it is kept in one place. The signature in
    // triggerDoc repeats it as text and has to be changed along with it.
    plan.width = given[1] ? durationFrom(given[1], "width") : port::TriggerPlan{}.width;
    plan.reset = given[2] ? byteFrom(given[2]) : std::uint8_t{0};
    return trigger(self, plan, given[3] ? flagFrom(given[3], "wait") : true);
}

// What pybind11's dispatcher does with an exception, for a function called without it: the
// module's translations (port::Error to VoltarixError...), then pybind11's own.
void raiseAsPython()
{
    // May be called only from within a catch block: the bare throw picks up the exception being
    // handled, and with none it would end the process.
    try {
        throw;
    } catch (py::error_already_set& error) {
        // Puts a Python error back as the interpreter's current one, with its type and traceback
        // as they were.
        error.restore();
        return;
    } catch (...) {
        // The module's own translators are asked before those shared by all pybind11 modules in
        // the process. True means one of them has set the Python error, and nothing may overwrite
        // it then.
        if (py::detail::apply_exception_translators(
                py::detail::get_local_internals().registered_exception_translators) ||
            py::detail::apply_exception_translators(
                py::detail::get_internals().registered_exception_translators))
            return;
        // Some error has to be set on each way out, because the caller returns null and the
        // interpreter expects an error with it.
        PyErr_SetString(PyExc_SystemError, "voltarix: an exception no translator took");
    }
}

// Follows the interpreter's fast calling convention: args holds the positional values and, after
// them, the keyword values, whose names are in the tuple keywords, or null without any. trigger(5,
// wait=False) arrives with positional 1, two values in args and keywords ('wait',).
PyObject* triggerMethod(PyObject* self, PyObject* const* args, Py_ssize_t positional, PyObject* keywords)
{
    try {
        const auto& port = py::handle(self).cast<const ScriptPort&>();
        // The temporary handle is moved into a new Python object. release() gives up the reference
        // without dropping it, since the interpreter takes ownership of what a method returns.
        return py::cast(triggerCalled(port, args, static_cast<std::size_t>(positional), keywords))
            .release()
            .ptr();
    } catch (...) {
        // Everything is caught here: a C++ exception must not pass through the interpreter's C
        // frames.
        raiseAsPython();
        return nullptr;
    }
}

// The method table points to this text and does not copy it, so it has to last as long as the
// class does.
const char* const triggerDoc =
    "trigger(code, width=0.005, reset=0, wait=True) -> Trigger\n\n"
    "Puts code on the data lines for width seconds, then reset. A trigger asked while one is\n"
    "still held first waits for its end, and for its reset to have been on the lines as long\n"
    "as its code was (its delay says how long): none is cut short or merged. Other writes\n"
    "wait while a code is held. wait=False returns once the code is on the lines; its reset\n"
    "is timed in the background. Where another program owns the port, that program times\n"
    "triggers of up to 0.1 s (wait=False then returns once the trigger is asked of it).";

// A method of the class as the interpreter's own are, called without pybind11's dispatcher.
void addTriggerMethod(const py::object& port)
{
    // Static because the descriptor keeps a pointer to this entry. The flags must match
    // triggerMethod()'s parameters, as the interpreter picks the way to call it from them alone.
    // The cast goes through void (*)() because the function has more parameters than a
    // PyCFunction, and a direct cast makes compilers warn.
    static PyMethodDef method = {"trigger",
                                 reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&triggerMethod)),
                                 METH_FASTCALL | METH_KEYWORDS, triggerDoc};
    // PyDescr_NewMethod returns a new reference, which reinterpret_steal takes over. Being a
    // method descriptor, it binds to an instance and refuses a self of another type.
    const py::object descriptor = py::reinterpret_steal<py::object>(
        PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(port.ptr()), &method));
    if (!descriptor)
        throw py::error_already_set();
    py::setattr(port, "trigger", descriptor);
}

// The Python iterator over a watch's changes.
class WatchHandle
{
public:
    // The run is shared so that next() can hold it while close() lets go of it.
    WatchHandle(std::shared_ptr<Session> session, const port::WatchPlan& plan)
        : run(std::make_shared<WatchRun>(std::move(session), plan))
    {
    }

    py::dict next()
    {
        // Kept here while the interpreter is free: close() from another thread (the script's
        // exit, say) may let go of the run meanwhile.
        const std::shared_ptr<WatchRun> running = run;
        // After a close() or the watch's end, further calls keep raising StopIteration, as Python
        // requires of an iterator.
        if (!running)
            throw py::stop_iteration();
        // Each turn waits up to 20 ms with the lock released. A turn that brings neither a change
        // nor the end leads to the signal check and then another turn.
        for (;;) {
            port::Change change{};
            WatchRun::Next got;
            {
                Released released;
                got = running->next(change, 20ms);
            }
            if (got == WatchRun::Next::Change)
                return asDict(change);
            if (got == WatchRun::Next::End) {
                // Lets go of the run at once, without waiting for the script to drop the iterator;
                // the next call then stops at the test above.
                close();
                throw py::stop_iteration();
            }
            if (PyErr_CheckSignals() != 0) {
                // Ctrl-C ends the watch as well as the call, so no sampling goes on behind a
                // script that is being interrupted.
                close();
                throw py::error_already_set();
            }
        }
    }

    void close()
    {
        // Moved out under the interpreter's lock, so only one of several callers gets the run to
        // cancel. The others find it empty and return.
        std::shared_ptr<WatchRun> ending = std::move(run);
        if (!ending)
            return;
        // Released for the cancel, so that the script's other threads are not held up if ending
        // the run takes time.
        Released released;
        ending->cancel();
    }

private:
    // The keys of `watch --format jsonl`.
    static py::dict asDict(const port::Change& change)
    {
        py::dict item;
        item["t_us"] = change.tUs;
        item["register"] = std::string(port::registerName(change.reg));
        item["value"] = change.value;
        item["changed"] = change.changedMask;
        return item;
    }

    // Empty once the watch is closed or has ended.
    std::shared_ptr<WatchRun> run;
};

// Differs from updateRegister()'s check in accepting status, as watching only reads. The
// isinstance check again keeps out objects that merely print as a register's name.
port::Register watchedRegister(const py::handle& name)
{
    const std::string text = py::str(name).cast<std::string>();
    const auto reg = port::registerNamed(text);
    if (!reg || !py::isinstance<py::str>(name))
        throw port::Error(port::ExitCode::Usage,
                          port::quoted(text) + " is not a register: use data, status or control");
    return *reg;
}

WatchHandle watch(const ScriptPort& self, const py::handle& registers, const py::handle& interval,
                  const py::handle& duration, const py::handle& count)
{
    port::WatchPlan plan;
    // Drops whatever the plan starts with, so only the registers named in the call are watched.
    plan.registers.clear();
    if (!py::isinstance<py::iterable>(registers))
        throw py::type_error("registers is a tuple of names: ('status',), ('data', 'status')");
    // A string is itself iterable and would be taken letter by letter: 'data' would become 'd',
    // 'a', 't', 'a'. It is wrapped in a tuple of one instead, so watch('data') works like
    // watch(('data',)).
    const py::list names = py::isinstance<py::str>(registers)
                               ? py::list(py::make_tuple(registers))
                               : py::list(py::reinterpret_borrow<py::iterable>(registers));
    for (const py::handle& name : names) {
        const port::Register reg = watchedRegister(name);
        // A register named twice is watched once, in the place of its first mention: ('data',
        // 'status', 'data') gives data, then status.
        if (std::find(plan.registers.begin(), plan.registers.end(), reg) == plan.registers.end())
            plan.registers.push_back(reg);
    }
    // An empty tuple gives the same watch as leaving the argument out.
    if (plan.registers.empty())
        plan.registers.push_back(port::Register::Status);
    plan.interval = durationFrom(interval, "interval");
    // None leaves the plan's own setting in place; the same goes for count below.
    if (!duration.is_none())
        plan.duration = durationFrom(duration, "duration");
    if (!count.is_none()) {
        // Read as a signed number so that -1 reaches the test and its message, instead of failing
        // in the conversion to unsigned.
        const auto n = count.cast<long long>();
        if (n < 1)
            throw port::Error(port::ExitCode::Usage,
                              "count must be at least 1 (the first sample counts as one)");
        plan.count = static_cast<std::uint64_t>(n);
    }
    // The session is asked for last, so a wrong argument is reported before a closed port is.
    return WatchHandle(self.session(), plan);
}

// One pin's edges, as Port.on() and wait_for() follow them.
port::FollowPlan followPlan(const py::handle& pin, const py::handle& edge, const py::handle& debounce,
                            const py::handle& interval)
{
    // Turned into text first so the error can quote what was passed, with the type checked
    // separately, as for register names.
    const std::string edgeText = py::str(edge).cast<std::string>();
    const auto named = port::edgeNamed(edgeText);
    if (!named || !py::isinstance<py::str>(edge))
        throw port::Error(port::ExitCode::Usage,
                          port::quoted(edgeText) + " is not an edge: use 'rising', 'falling' or 'both'");
    const port::Pin& followed = pinFrom(pin);
    // Refused here, while level() answers False for the same pin: a ground pin never changes, so
    // waiting for its edge could not end.
    if (followed.direction == port::Direction::Ground)
        throw port::Error(port::ExitCode::Usage, "pin " + std::to_string(followed.number) +
                                                     " is a ground pin: it has no level to follow");
    port::FollowPlan plan;
    // One rule, for one pin. It stores the pin's address, so the pin must outlive the follow,
    // which may run in another thread long after this function has returned.
    plan.events.rules = {{&followed, *named}};
    // None leaves the plan's own debounce untouched.
    if (!debounce.is_none())
        plan.events.debounce = durationFrom(debounce, "debounce");
    plan.interval = durationFrom(interval, "interval");
    return plan;
}

// The keys of `voltarix-port --json on`.
py::dict eventDict(const port::PinEvent& event)
{
    // Needs the interpreter's lock, as it builds Python objects. Callers take it back before they
    // come here.
    py::dict item;
    item["seq"] = event.sequence;
    item["edge"] = std::string(event.edgeName());
    item["pin"] = event.pin->number;
    item["name"] = std::string(event.pin->name);
    item["level"] = event.high ? "H" : "L";
    item["register"] = std::string(port::registerName(event.reg));
    item["value"] = event.value;
    item["time_ns"] = event.timeNs;
    return item;
}

// The Python iterator over a pin's events, which Port.on() hands to its thread.
class EventsHandle
{
public:
    EventsHandle(std::shared_ptr<Session> session, const port::FollowPlan& plan)
        : run(std::make_shared<EventRun>(std::move(session), plan))
    {
        // Port.on() returns once the pin's level is known: an edge made after it is an event.
        Released released;
        // Without this wait a script could change the line right after Port.on() and have the new
        // level taken as the starting one, so the edge would be missed. The lock is released
        // because the wait depends on another thread.
        run->waitUntilStarted();
    }

    py::dict next()
    {
        // Kept here while the interpreter is free: close() from another thread (the script's
        // exit, say) may let go of the run meanwhile.
        const std::shared_ptr<EventRun> running = run;
        if (!running)
            throw py::stop_iteration();
        // Waits in slices like WatchHandle::next() but without its signal check: this iterator is
        // read in Port.on()'s thread, and Python runs signal handlers in the main thread only.
        for (;;) {
            port::PinEvent event;
            EventRun::Next got;
            {
                Released released;
                got = running->next(event, 20ms);
            }
            if (got == EventRun::Next::Event)
                return eventDict(event);
            if (got == EventRun::Next::End) {
                // Drops the run, so that a later call raises StopIteration at once.
                close();
                throw py::stop_iteration();
            }
        }
    }

    void close()
    {
        // Taken out under the lock and cancelled without it, as in WatchHandle::close(). A next()
        // still waiting in another thread holds the run itself and is not left with a dangling
        // one.
        std::shared_ptr<EventRun> ending = std::move(run);
        if (!ending)
            return;
        Released released;
        ending->cancel();
    }

private:
    std::shared_ptr<EventRun> run;
};

EventsHandle events(const ScriptPort& self, const py::handle& pin, const py::handle& edge,
                    const py::handle& debounce, const py::handle& interval)
{
    // followPlan() needs the lock for its Python arguments and the constructor releases it
    // afterwards, so the plan is complete before the run starts.
    return EventsHandle(self.session(), followPlan(pin, edge, debounce, interval));
}

// The first edge from now on, or None once timeout seconds have passed; the interpreter is
// free meanwhile, and Ctrl-C raises KeyboardInterrupt at once.
py::object waitFor(const ScriptPort& self, const py::handle& pin, const py::handle& edge,
                   const py::handle& timeout, const py::handle& debounce, const py::handle& interval)
{
    // Uses the same plan as Port.on(), so both refuse the same pins and edges, but follows in the
    // calling thread instead of a run of its own.
    port::FollowPlan plan = followPlan(pin, edge, debounce, interval);
    std::optional<port::Clock::time_point> deadline;
    // Turned into a fixed point in time once, so the slices of the wait cannot add up to more than
    // was asked. Without a timeout it stays empty and sets no limit.
    if (!timeout.is_none())
        deadline = port::Clock::now() + durationFrom(timeout, "timeout");
    const auto session = self.session();
    std::optional<port::PinEvent> got;
    // One event ends the follow, so got is that first edge.
    plan.count = 1;
    plan.event = [&got](const port::PinEvent& event) { got = event; };
    // A port being closed by another thread ends the wait too, not just the deadline. Without that
    // test a wait with no timeout would keep the session, and so the port, alive after close().
    plan.stopRequested = [&] { return session->closing() || (deadline && port::Clock::now() >= *deadline); };
    // Goes to the port without exclusively(), unlike pulse() and selftest(), as this wait may last
    // indefinitely. The event and stop functions refer to locals here, which is sound because the
    // follow is over before they go.
    stoppable([&] { return port::followEvents(session->port(), plan); });
    // Empty when the follow ended without an event, and the script then gets None.
    return got ? py::object(eventDict(*got)) : py::object(py::none());
}

std::string describe(const ScriptPort& self)
{
    // Tested first because session() raises on a closed Port, and a repr should still work then,
    // in a debugger or a traceback for instance.
    if (self.closed())
        return "<voltarix.Port closed>";
    // A reference into the session, which the Port's own hold keeps alive; the lock is held
    // throughout, so no other script thread can close it in between.
    const port::PortChoice& choice = self.session()->choice();
    return "<voltarix.Port " + choice.name + " via " + std::string(self.session()->port().via()) + ">";
}

void addTriggerClass(py::module_& module)
{
    // Properties that need only the request, such as code, reset and delay, answer at once. width
    // and wait() go through result(), so they wait for the reset and may give the warning.
    py::class_<TriggerHandle>(module, "Trigger",
                              "A trigger sent by Port.trigger(): what was asked, and once its reset is\n"
                              "written, what was achieved. Reading width waits for that.")
        .def_property_readonly("code", [](const TriggerHandle& t) { return t.asked().code; })
        .def_property_readonly("reset", [](const TriggerHandle& t) { return t.asked().reset; })
        .def_property_readonly(
            "width_asked", [](const TriggerHandle& t) { return seconds(t.asked().width); }, "Seconds.")
        .def_property_readonly(
            "delay", &TriggerHandle::delay,
            "Seconds from the call to the code's write: the wait for a trigger held before.")
        .def_property_readonly("done", &TriggerHandle::done, "Whether the reset is written.")
        .def_property_readonly(
            "width", [](const TriggerHandle& t) { return t.result().widthUs / 1e6; },
            "Seconds the code was held, measured around the two writes; waits for the reset.")
        .def(
            "wait",
            [](const TriggerHandle& t) -> const TriggerHandle& {
                // Called for its waiting and its warning. The value is dropped, as the script
                // reads it from the same object afterwards.
                t.result();
                return t;
            },
            py::return_value_policy::reference_internal,
            "wait() -> Trigger\n\nWaits for the reset; returns self.")
        .def("__repr__", [](const TriggerHandle& t) {
            // Asks done(), not result(), so that printing a Trigger does not wait for its reset.
            return "<voltarix.Trigger code=" + std::to_string(t.asked().code) +
                   (t.done() ? " done" : " held") + ">";
        });
}

void addWatchClass(py::module_& module)
{
    // __iter__ and __enter__ return the handle by reference, and pybind11 finds the Python object
    // that already wraps it, so iter(w) is w. __exit__ returns None, so an exception raised in the
    // with block goes on.
    py::class_<WatchHandle>(module, "Watch",
                            "An iterator over a watch's changes, each a dict with the keys of\n"
                            "`voltarix-port watch --format jsonl`: t_us (microseconds since the first\n"
                            "sample), register, value, changed (the bits that changed; 0 for the first).\n"
                            "Ends at its duration or count, at close(), or when the port is closed.")
        .def("__iter__", [](WatchHandle& w) -> WatchHandle& { return w; })
        .def("__next__", &WatchHandle::next)
        .def("close", &WatchHandle::close, "close()\n\nEnds the watch.")
        .def("__enter__", [](WatchHandle& w) -> WatchHandle& { return w; })
        .def("__exit__", [](WatchHandle& w, const py::args&) { w.close(); });
}

} // namespace

// Called once while the module is set up. The helper classes come before Port, so that pybind11
// can name them in the signatures it writes for Port's methods instead of showing C++ types.
void addPortObject(py::module_& module)
{
    addTriggerClass(module);
    addWatchClass(module);
    addPlayClass(module);
    py::class_<EventsHandle>(module, "_Events", "A pin's events, for Port.on()'s thread.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &EventsHandle::next)
        .def("close", &EventsHandle::close);
    // Methods that need the port ask session() for it and so raise once it is closed. close(),
    // closed and the repr do without it and keep working.
    py::class_<ScriptPort>(module, "Port",
                           "A parallel port, opened by voltarix.open(). Values are register values\n"
                           "0..255; pins are numbers (2) or names ('D0', 'nStrobe'); times are seconds.\n"
                           "Use it in a with block, or close() it.")
        .def_property(
            "data", [](const ScriptPort& p) { return readRegister(p, port::Register::Data); },
            [](const ScriptPort& p, const py::handle& v) { writeRegister(p, port::Register::Data, v); },
            "The data register (pins 2-9, D0-D7): read and write.")
        .def_property(
            "control", [](const ScriptPort& p) { return readRegister(p, port::Register::Control); },
            [](const ScriptPort& p, const py::handle& v) { writeRegister(p, port::Register::Control, v); },
            "The control register (bits as the hardware has them: nStrobe, nAutoFd and nSelectIn\n"
            "inverted). Through ppdev it reads back the last value written.")
        .def_property_readonly(
            "status", [](const ScriptPort& p) { return readRegister(p, port::Register::Status); },
            "The status register (read only; Busy inverted by the hardware).")
        .def("update", &updateRegister, py::arg("register"), py::arg("mask"), py::arg("bits"),
             "update(register, mask, bits) -> int\n\n"
             "Sets the bits of mask in 'data' or 'control' to those of bits, the others kept, in one\n"
             "step; returns the register's new value.")
        .def("read", &readAll,
             "read() -> dict\n\nThe three registers in one snapshot: {'data', 'status', 'control'}.")
        .def("level", &level, py::arg("pin"),
             "level(pin) -> bool\n\nThe electrical level of any pin (True: high), hardware inversions "
             "undone,\n"
             "as `read --pins` shows it. Ground pins are low.")
        .def(
            "high", [](const ScriptPort& p, const py::args& pins) { drive(p, pins, true); },
            "high(*pins)\n\nDrives output pins high (electrically); the pins of one register change "
            "together.")
        .def(
            "low", [](const ScriptPort& p, const py::args& pins) { drive(p, pins, false); },
            "low(*pins)\n\nDrives output pins low (electrically); the pins of one register change together.")
        .def("pulse", &pulse, py::arg("pin"), py::arg("width"), py::arg("count") = 1,
             py::arg("period") = py::none(),
             "pulse(pin, width, count=1, period=None) -> dict\n\n"
             "Drives an output pin to the level opposite its present one for width seconds, then back;\n"
             "count pulses, period seconds start to start (None: twice the width). Returns what\n"
             "`voltarix-port pulse --json` reports, in seconds: pin, pin_number, idle, active, width,\n"
             "count, period, done, achieved (each width), summary (min, median, p99, max, mean).\n"
             "Ctrl-C puts the pin back, then raises KeyboardInterrupt.")
        .def("selftest", &selftest,
             "selftest() -> dict\n\nChecks a loopback plug as `voltarix-port selftest --json`: wires (each "
             "with\n"
             "output_pin, output, input_pin, input, result, and with_pin when shorted) and passed.")
        .def("watch", &watch, py::arg("registers") = py::make_tuple("status"), py::arg("interval") = 0.001,
             py::arg("duration") = py::none(), py::arg("count") = py::none(),
             "watch(registers=('status',), interval=0.001, duration=None, count=None) -> Watch\n\n"
             "Samples the registers every interval seconds (0: as fast as the port answers) and yields\n"
             "each change (the first sample included) until duration seconds have passed or count\n"
             "samples have changed something. Ctrl-C raises KeyboardInterrupt at once.")
        .def("_events", &events, py::arg("pin"), py::arg("edge"), py::arg("debounce") = py::none(),
             py::arg("interval") = 0.001)
        .def("wait_for", &waitFor, py::arg("pin"), py::arg("edge"), py::arg("timeout") = py::none(),
             py::arg("debounce") = py::none(), py::arg("interval") = 0.001,
             "wait_for(pin, edge, timeout=None, debounce=None, interval=0.001) -> dict | None\n\n"
             "Waits for the pin's next edge ('rising', 'falling' or 'both', at the pin's level as\n"
             "level() shows it) from now on, and returns it as a dict with the keys of\n"
             "`voltarix-port --json on`: seq, edge, pin, name, level, register, value, time_ns\n"
             "(monotonic clock); None when timeout seconds pass first. debounce: seconds a new\n"
             "level must hold. Other threads run meanwhile; Ctrl-C raises KeyboardInterrupt.")
        .def(
            "hold",
            [](const ScriptPort& p, const py::args& pins, const py::handle& level,
               const py::handle& duration) { return holdPins(p.session(), pins, level, duration); },
            py::arg("level"), py::arg("duration"),
            "hold(*pins, level, duration) -> dict\n\n"
            "Drives output pins to level (True, 1 or 'H': high; False, 0 or 'L': low) for duration\n"
            "seconds, then puts them back as they were, a pin another writer changed meanwhile left\n"
            "as it is. Timed by whoever owns the port: this script, or the program serving it, which\n"
            "ends the hold on time even if the script is gone by then (a script that owns the port\n"
            "and closes it first puts the pins back then). Returns until (on time.monotonic()'s\n"
            "clock) and the value written to each register changed.")
        .def(
            "play",
            [](const ScriptPort& p, const py::handle& steps, std::uint64_t repeat, double speed, bool wait,
               bool queue) { return play(p.session(), steps, repeat, speed, wait, queue); },
            py::arg("steps"), py::arg("repeat") = 1, py::arg("speed") = 1.0, py::arg("wait") = true,
            py::arg("queue") = false,
            "play(steps, repeat=1, speed=1.0, wait=True, queue=False) -> Play\n\n"
            "Plays timed steps on the port: a list of (time, register, value) or (time, pins, level),\n"
            "time in seconds from the start, or a text as a file of steps writes times ('1.5ms', or\n"
            "'+5ms': 5 ms after the step before); or the path of a file of steps or of a watch log\n"
            "(CSV, JSON lines, VCD), as `voltarix-port play` reads it. Nothing is played when a step\n"
            "is wrong. repeat: passes; speed: 2 plays twice as fast. wait=False returns at once; the\n"
            "play goes on in a thread of the module's until its end, stop(), close() or the\n"
            "interpreter's exit (the last three put back what the lines were before it). While\n"
            "another program's sequence plays on the port, NoAccess names it; queue=True plays after it.")
        .def("close", &ScriptPort::close,
             "close()\n\nLets a trigger still held end as asked, ends watches, and lets go of the port.")
        .def_property_readonly("closed", &ScriptPort::closed)
        .def_property_readonly(
            "name", [](const ScriptPort& p) { return p.session()->choice().name; },
            "The port as the user knows it: 'parport0', '0x378', 'sim'.")
        .def_property_readonly(
            "base",
            [](const ScriptPort& p) {
                // Taken once, so that both questions below go to the same session.
                const auto session = p.session();
                return session->choice().sim ? py::object(py::none())
                                             : py::object(py::int_(session->choice().base));
            },
            "The base address; None for the simulated port.")
        .def_property_readonly(
            "via", [](const ScriptPort& p) { return std::string(p.session()->port().via()); },
            "How it is reached: 'ppdev', 'direct' or 'sim'.")
        .def_property_readonly(
            "control_reads_back", [](const ScriptPort& p) { return p.session()->port().controlReadsBack(); },
            "False through ppdev: control then reads the last value written.")
        .def("__enter__", [](ScriptPort& p) -> ScriptPort& { return p; })
        .def("__exit__", [](ScriptPort& p, const py::args&) { p.close(); })
        .def("__repr__", &describe);
    // Has to follow the class definition, as it sets an attribute on the finished type. trigger is
    // therefore absent from the definitions above.
    addTriggerMethod(module.attr("Port"));

    module.def(
        "open",
        [](const py::handle& portName, const py::handle& via) {
            // Both arguments become plain strings here, because the Session below is made with the
            // lock released and may not look at Python objects.
            const std::string text = portTextFrom(portName);
            const std::string way = via.is_none() ? std::string() : py::str(via).cast<std::string>();
            if (!way.empty() && way != "ppdev" && way != "direct")
                throw port::Error(port::ExitCode::Usage,
                                  port::quoted(way) + " is not a way to a port: use ppdev or direct");
            std::shared_ptr<Session> session;
            {
                Released released; // a claim may wait for another program
                session = std::make_shared<Session>(text, way);
            }
            // Wrapped before the warnings are given: if one is raised as an error, this Port's
            // destructor finishes the session and the last holds on it go with this function.
            ScriptPort opened(session);
            warnAll(session->takeWarnings()); // may raise, with -W error: the port then closes
            // Moved into the Python object. The local left behind is empty, so its destructor does
            // not end the session the script has just received.
            return opened;
        },
        py::arg("port") = py::none(), py::arg("via") = py::none(),
        "open(port=None, via=None) -> Port\n\n"
        "Opens a port as `voltarix-port -p PORT --via VIA` does: 'parport1', '/dev/parport1', an\n"
        "address (0xD010, '0x378'), 'sim' for the simulated port, None for the first found. via:\n"
        "'ppdev', 'direct' or None (the way that works). Never exclusive: a loaded lp is no obstacle.");
}

} // namespace voltarix_python
