// The floors the Python module is held against, in a module of the same kind (pybind11):
// the simulated port's write through the C++ library behind an empty call, an empty call
// alone, and a bare spin-wait to a deadline.
#include "port/access/SimPort.h"

#include <chrono>
#include <memory>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <vector>

namespace py = pybind11;

namespace {

std::unique_ptr<port::SimPort> sim;

} // namespace

PYBIND11_MODULE(voltarix_bench_floor, module)
{
    module.def("open_sim", [] { sim = std::make_unique<port::SimPort>(); });
    module.def("write",
               [](int value) { sim->write(port::Register::Data, static_cast<std::uint8_t>(value)); });
    module.def("nothing", [] {});
    // How late a spin on the clock ends past each deadline, width apart, in nanoseconds: the
    // machine's own scheduling, which no wait can beat.
    module.def("spin_overshoots", [](double widthSeconds, int count) {
        using Clock = std::chrono::steady_clock;
        const auto width = std::chrono::nanoseconds(static_cast<long long>(widthSeconds * 1e9));
        std::vector<long long> late;
        py::gil_scoped_release released;
        for (int i = 0; i < count; ++i) {
            const auto deadline = Clock::now() + width;
            auto now = Clock::now();
            while (now < deadline)
                now = Clock::now();
            late.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now - deadline).count());
        }
        return late;
    });
}
