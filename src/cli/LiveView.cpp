#include "cli/ChangeWriters.h"
#include "port/basics/Pins.h"

#include <csignal>
#include <cstdio>
#include <vector>

namespace cli {

namespace {

constexpr const char* hideCursor = "\x1b[?25l";
constexpr const char* showCursor = "\x1b[?25h";
constexpr const char* clearToEnd = "\x1b[K";

// A line toggling fast would otherwise cost a terminal redraw per change; the eye reads
// no more than this anyway. The clock on the last row moves at the slower pace.
constexpr std::int64_t fastestRedrawUs = 40'000;
constexpr std::int64_t clockRedrawUs = 200'000;

struct Row
{
    const port::Pin* pin;
    bool high = false;
    std::uint64_t changes = 0;
};

std::string seconds(std::int64_t tUs)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(tUs) / 1e6);
    return text;
}

std::string stopReason(int signal)
{
    switch (signal) {
    case 0:
        return "done";
    case SIGINT:
        return "stopped (Ctrl-C)";
    case SIGTERM:
        return "stopped (SIGTERM)";
    default:
        return "stopped (signal " + std::to_string(signal) + ")";
    }
}

// Redraws in place: the rows are written from the top, each cleared to its end, and the
// cursor rests at the start of the line below them. Whatever the terminal echoed there (^C)
// is wiped by the next redraw, and the shell's prompt finds a clean line after the last.
// A row longer than the terminal would wrap, and the redraw would climb one line short.
std::string fitted(std::string text)
{
    constexpr std::size_t widest = 79;
    if (text.size() > widest)
        text = text.substr(0, widest - 3) + "...";
    return text;
}

class LiveView final : public port::ChangeSink
{
public:
    LiveView(LineOutput& out, std::string title) : out(out), title(std::move(title)) {}

    ~LiveView() override
    {
        if (!cursorHidden)
            return;
        try {
            out.write(showCursor);
        } catch (...) {
            // The terminal is gone: there is nothing left to restore.
        }
    }

    void begin(std::span<const port::Register> watched) override
    {
        for (port::Register reg : watched)
            for (int bit = 0; bit < 8; ++bit)
                if (const port::Pin* pin = port::pinAt(reg, bit))
                    rows.push_back({pin});
        out.write(hideCursor);
        cursorHidden = true;
    }

    void change(const port::Change& c) override
    {
        std::string moved;
        for (Row& row : rows) {
            if (row.pin->reg != c.reg)
                continue;
            row.high = port::pinIsHigh(*row.pin, c.value);
            if (!c.initial && ((c.changedMask >> row.pin->bit) & 1)) {
                ++row.changes;
                moved += (moved.empty() ? "" : ", ") + std::string(row.pin->name);
            }
        }
        if (!moved.empty()) {
            // Registers of one sample come one by one: their lines moved at the same moment.
            lastMoved = c.tUs == lastChangeUs ? lastMoved + ", " + moved : moved;
            lastChangeUs = c.tUs;
        }
        dirty = true;
        redrawIfDue(c.tUs);
    }

    void quiet(std::int64_t tUs) override { redrawIfDue(tUs); }

    void end(std::int64_t tUs, int stopSignal) override
    {
        nowUs = tUs;
        draw("ran " + seconds(tUs) + ", " + stopReason(stopSignal));
        out.write(showCursor);
        cursorHidden = false;
    }

private:
    void redrawIfDue(std::int64_t tUs)
    {
        const std::int64_t since = tUs - drawnUs;
        if (drawnUs >= 0 && since < (dirty ? fastestRedrawUs : clockRedrawUs))
            return;
        nowUs = tUs;
        draw("running " + seconds(tUs) + ", Ctrl-C stops");
    }

    void draw(const std::string& state)
    {
        std::string frame = "\r" + std::string(clearToEnd);
        if (drawnUs >= 0)
            frame += "\x1b[" + std::to_string(rows.size() + 4) + "A";
        frame += fitted(title) + clearToEnd + "\nline        pin  level  changes" + clearToEnd + "\n";
        for (const Row& row : rows) {
            char text[64];
            std::snprintf(text, sizeof text, "%-10s %4d  %-5s %8llu", std::string(row.pin->name).c_str(),
                          row.pin->number, row.high ? "H" : "L",
                          static_cast<unsigned long long>(row.changes));
            frame += text + std::string(clearToEnd) + "\n";
        }
        const std::string last = lastChangeUs < 0 ? "none yet" : lastMoved + " at " + seconds(lastChangeUs);
        frame += fitted("last change: " + last) + clearToEnd + "\n" + state + clearToEnd + "\n";
        out.write(frame);
        drawnUs = nowUs;
        dirty = false;
    }

    LineOutput& out;
    std::string title;
    std::vector<Row> rows;
    bool cursorHidden = false;
    bool dirty = false;
    std::int64_t drawnUs = -1;
    std::int64_t nowUs = 0;
    std::int64_t lastChangeUs = -1;
    std::string lastMoved;
};

} // namespace

std::unique_ptr<port::ChangeSink> liveView(LineOutput& out, std::string title)
{
    return std::make_unique<LiveView>(out, std::move(title));
}

} // namespace cli
