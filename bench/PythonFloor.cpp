// The floors the Python module is held against, in a module of the same kind (pybind11):
// the simulated port's write through the C++ library behind an empty call, a trigger started
// through the C++ library behind one, an empty call alone, a bare spin-wait to a deadline, and
// one that writes the port at each edge.
#include "port/access/SharedPort.h"
#include "port/access/SimPort.h"
#include "port/timing/Trigger.h"

#include <chrono>
#include <memory>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <vector>

namespace py = pybind11;

namespace {

std::unique_ptr<port::SimPort> sim;
std::unique_ptr<port::SharedPort> shared; // a simulated port of its own, for the triggers
std::unique_ptr<port::TriggerSender> triggers;
std::shared_ptr<port::PendingTrigger> lastTrigger;

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds fromSeconds(double seconds)
{
    return std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
}

long long nanoseconds(Clock::duration span)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

// Spins on the clock until deadline; the clock's reading when it got there.
Clock::time_point spinUntil(Clock::time_point deadline)
{
    auto now = Clock::now();
    while (now < deadline)
        now = Clock::now();
    return now;
}

} // namespace

PYBIND11_MODULE(voltarix_bench_floor, module)
{
    module.def("open_sim", [] { sim = std::make_unique<port::SimPort>(); });
    module.def("write",
               [](int value) { sim->write(port::Register::Data, static_cast<std::uint8_t>(value)); });
    module.def("nothing", [] {});
    module.def("open_triggers", [] {
        shared = std::make_unique<port::SharedPort>(std::make_unique<port::SimPort>());
        triggers = std::make_unique<port::TriggerSender>(*shared);
    });
    // The library's own trigger, started with the reset timed in the background.
    module.def("start_trigger", [](int code, double widthSeconds) {
        port::TriggerPlan plan;
        plan.code = static_cast<std::uint8_t>(code);
        plan.width = fromSeconds(widthSeconds);
        lastTrigger = triggers->start(plan);
    });
    module.def("wait_trigger", [] {
        py::gil_scoped_release released;
        if (lastTrigger)
            lastTrigger->wait();
    });
    module.def("close_triggers", [] {
        triggers.reset();
        shared.reset();
        lastTrigger.reset();
    });
    // How late a spin on the clock ends past each deadline, width apart, in nanoseconds: the
    // machine's own scheduling, which no wait can beat.
    module.def("spin_overshoots", [](double widthSeconds, int count) {
        const auto width = fromSeconds(widthSeconds);
        std::vector<long long> late;
        py::gil_scoped_release released;
        for (int i = 0; i < count; ++i) {
            const auto deadline = Clock::now() + width;
            late.push_back(nanoseconds(spinUntil(deadline) - deadline));
        }
        return late;
    });
    // How far widths are from widthSeconds, in nanoseconds, when a spin on the clock writes the
    // simulated port at each edge and measures each width as the module does (middle of one
    // write to the middle of the other): the floor of anything that changes a pin.
    module.def("writing_spin_offs", [](double widthSeconds, int count) {
        const auto width = fromSeconds(widthSeconds);
        std::vector<long long> offs;
        py::gil_scoped_release released;
        for (int i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            sim->write(port::Register::Data, 1);
            const auto t1 = Clock::now();
            const auto t2 = spinUntil(t0 + width);
            sim->write(port::Register::Data, 0);
            const auto t3 = Clock::now();
            offs.push_back(nanoseconds(((t2 - t0) + (t3 - t1)) / 2 - width));
        }
        return offs;
    });
}
