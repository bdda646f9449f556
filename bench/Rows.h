#pragma once

// The rows the owner's benchmarks print: each figure against its floor in the same run.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

struct Row
{
    std::string name;
    double value;
    std::string unit;
    double baseline;
    double ratio;
    std::string target; // empty: information only
    bool met;
    // Figures shown beside this one, by name (a floor's parts, a count of rounds).
    std::vector<std::pair<std::string, double>> more = {};
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A JSON list, one row a line.
inline void print(const std::vector<Row>& rows)
{
    std::printf("[\n");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        std::string rest = r.target.empty()
                               ? std::string()
                               : ",\"target\":\"" + r.target + "\",\"met\":" + (r.met ? "true" : "false");
        for (const auto& [key, value] : r.more) {
            char figure[64];
            std::snprintf(figure, sizeof figure, "%.4f", value);
            rest += ",\"" + key + "\":" + figure;
        }
        std::printf(
            "  {\"name\":\"%s\",\"value\":%.4f,\"unit\":\"%s\",\"baseline\":%.4f,\"ratio\":%.3f%s}%s\n",
            r.name.c_str(), r.value, r.unit.c_str(), r.baseline, r.ratio, rest.c_str(),
            i + 1 < rows.size() ? "," : "");
    }
    std::printf("]\n");
}

// 0 when every row with a target met it, else 1: a bench's exit status.
inline int exitStatus(const std::vector<Row>& rows)
{
    for (const Row& r : rows)
        if (!r.target.empty() && !r.met)
            return 1;
    return 0;
}

// A folder of this process's own under the temporary folder ("NAME-PID"), for a private socket.
inline std::string privateFolder(const char* name)
{
    const std::string path =
        std::filesystem::temp_directory_path().string() + "/" + name + "-" + std::to_string(getpid());
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A bench's end: the rows measure() returns printed and its folder removed, exit status as
// exitStatus(); a failure said on stderr with where its files are kept, exit status 1.
template <class Measure>
int printWhatItMeasured(const char* name, const std::string& folder, Measure&& measure)
{
    std::vector<Row> rows;
    try {
        rows = measure();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s (its files are in %s)\n", name, error.what(), folder.c_str());
        return 1;
    }
    print(rows);
    std::filesystem::remove_all(folder);
    return exitStatus(rows);
}

} // namespace bench
