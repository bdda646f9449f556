#pragma once

// The rows the owner's benchmarks print: each figure against its floor in the same run.

#include <algorithm>
#include <cstdio>
#include <string>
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
        const std::string target =
            r.target.empty() ? std::string()
                             : ",\"target\":\"" + r.target + "\",\"met\":" + (r.met ? "true" : "false");
        std::printf(
            "  {\"name\":\"%s\",\"value\":%.4f,\"unit\":\"%s\",\"baseline\":%.4f,\"ratio\":%.3f%s}%s\n",
            r.name.c_str(), r.value, r.unit.c_str(), r.baseline, r.ratio, target.c_str(),
            i + 1 < rows.size() ? "," : "");
    }
    std::printf("]\n");
}

} // namespace bench
