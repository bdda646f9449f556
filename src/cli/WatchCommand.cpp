#include "cli/ChangeWriters.h"
#include "cli/Context.h"
#include "cli/DurationText.h"
#include "cli/LineOutput.h"
#include "cli/Owning.h"
#include "cli/RegisterNames.h"
#include "cli/Report.h"
#include "port/basics/Error.h"
#include "port/basics/Values.h"
#include "port/owning/LastingPort.h"
#include "port/owning/OwnedWatch.h"
#include "port/owning/ServedWatch.h"
#include "port/timing/StopSignals.h"
#include "port/timing/Watch.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace cli {

namespace {

struct WatchRequest
{
    std::vector<std::string> registerNames;
    std::string interval = "1ms";
    std::string duration;
    std::string count;
    std::string format = "text";
    std::string outputPath;
    CLI::Option* formatOption = nullptr;
    bool stats = false;
};

// None named: status, the inputs.
std::vector<port::Register> watchedRegisters(const std::vector<std::string>& names)
{
    return namedRegisters(names, {port::Register::Status});
}

port::WatchPlan plan(const WatchRequest& request)
{
    port::WatchPlan plan;
    plan.registers = watchedRegisters(request.registerNames);
    plan.interval = port::parseDuration(request.interval);
    if (!request.duration.empty())
        plan.duration = port::parseDuration(request.duration);
    if (!request.count.empty())
        plan.count = port::parseCount(request.count);
    return plan;
}

std::string everyText(std::chrono::nanoseconds interval)
{
    return interval.count() == 0 ? "as fast as the port answers" : "every " + durationText(interval);
}

std::unique_ptr<port::ChangeSink> sinkFor(const std::string& format, LineOutput& out, bool toFile,
                                          const std::string& title)
{
    if (format == "csv")
        return csvChangeWriter(out);
    if (format == "jsonl")
        return jsonlChangeWriter(out);
    if (format == "vcd")
        return vcdChangeWriter(out);
    if (!toFile && out.isTerminal())
        return liveView(out, title);
    return textChangeWriter(out);
}

// On stderr, so that the log itself stays as it is.
void printStats(const port::WatchSummary& summary)
{
    const double seconds = std::chrono::duration<double>(summary.elapsed).count();
    if (summary.served) {
        // The owner samples; this watch hears of its changes only.
        std::fprintf(stderr,
                     "voltarix-port: followed the port's owner for %.3f s: %llu samples with a change, "
                     "%llu changes dropped\n",
                     seconds, static_cast<unsigned long long>(summary.changedSamples),
                     static_cast<unsigned long long>(summary.dropped));
        return;
    }
    std::fprintf(stderr, "voltarix-port: %llu samples in %.3f s (%.0f a second), %llu with a change\n",
                 static_cast<unsigned long long>(summary.samples), seconds,
                 seconds > 0 ? static_cast<double>(summary.samples) / seconds : 0.0,
                 static_cast<unsigned long long>(summary.changedSamples));
}

using Watching = std::function<port::WatchSummary(port::ChangeSink&)>;

void watchPort(const Context& context, const WatchRequest& request, const port::WatchPlan& watchPlan,
               const std::string& format, port::Port& port, const Watching& watching)
{
    LineOutput out(request.outputPath);
    std::string registers;
    for (port::Register reg : watchPlan.registers)
        registers += (registers.empty() ? "" : ", ") + std::string(port::registerName(reg));
    const std::string title =
        "watching " + registers + " of " + portHeading(context, port) + ", " + everyText(watchPlan.interval);
    const auto sink = sinkFor(format, out, !request.outputPath.empty(), title);
    port::StopSignals stopSignals;
    try {
        const port::WatchSummary summary = watching(*sink);
        if (request.stats)
            printStats(summary);
    } catch (const OutputClosed&) {
        // The reader has all it wanted: `watch | head -3` ends here, quietly, with success.
    }
}

void runWatch(Context& context, const WatchRequest& request)
{
    const port::WatchPlan watchPlan = plan(request);
    std::string format = request.format;
    if (context.json && request.formatOption->count() == 0)
        format = "jsonl";
    runOwning(context, [&](port::Port& port, port::Owner* owner) {
        const auto sampled = [&](port::Port& sampledPort, const port::WatchPlan& sampling) {
            watchPort(context, request, sampling, format, sampledPort,
                      [&](port::ChangeSink& sink) { return port::watch(sampledPort, sampling, sink); });
        };
        auto* lasting = dynamic_cast<port::LastingPort*>(&port);
        if (!owner && lasting && port::followable(watchPlan)) {
            // Another program samples the port already: its changes are followed, not asked for.
            const auto warn = [](const std::string& line) {
                std::fprintf(stderr, "voltarix-port: warning: %s\n", line.c_str());
            };
            watchPort(context, request, watchPlan, format, port, [&](port::ChangeSink& sink) {
                return port::watchThroughOwner(*lasting, watchPlan, sink, warn);
            });
            return;
        }
        if (!owner) {
            sampled(port, watchPlan);
            return;
        }
        // It keeps the port while it samples, lets the others in between, and logs what they
        // wrote meanwhile.
        watchPort(context, request, watchPlan, format, port,
                  [&](port::ChangeSink& sink) { return port::watchAsOwner(*owner, watchPlan, sink); });
    });
}

} // namespace

void addWatchCommand(CLI::App& app, Context& context)
{
    auto request = std::make_shared<WatchRequest>();
    CLI::App* watch = app.add_subcommand(
        "watch", "Sample registers and log each change with its time since the start (microseconds), until "
                 "--duration, --count or Ctrl-C (all three end with exit status 0: the log is complete)");
    watch
        ->add_option("register", request->registerNames,
                     "data, status or control; several may be named (default: status)")
        ->type_name("REGISTER");
    watch
        ->add_option("--interval", request->interval,
                     "time between samples: 10us, 1ms, 2s...; 0 samples as fast as the port answers")
        ->type_name("TIME")
        ->default_str("1ms");
    auto* duration = watch->add_option("--duration", request->duration, "stop after this long: 10s, 500ms...")
                         ->type_name("TIME");
    watch
        ->add_option("--count", request->count,
                     "stop after N samples that changed something; the first sample counts as one")
        ->type_name("N")
        ->excludes(duration);
    request->formatOption =
        watch
            ->add_option(
                "--format", request->format,
                "one of text, csv, jsonl, vcd (default: text).\n"
                "text: a live view on a terminal, else one line per change; "
                "csv: t_us,register,value,changed_mask; jsonl: one JSON object per change (also --json); "
                "vcd: one wire per line, electrical levels, for waveform viewers")
            ->default_str("text")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"text", "csv", "jsonl", "vcd"}));
    watch->add_option("-o,--output", request->outputPath, "write the log to FILE instead of standard output")
        ->type_name("FILE");
    watch->add_flag("--stats", request->stats,
                    "at the end, say on stderr how many samples were taken and how fast");
    watch->callback([&context, request] { runWatch(context, *request); });
}

} // namespace cli
