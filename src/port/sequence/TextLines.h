#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace port {

// What the readers of files to play share: lines, words and times.

// Calls take(line number from 1, the line without its end) for every line; a '\r' before the end (a file from
// Windows) is dropped.
void forEachLine(std::string_view text, const std::function<void(int, std::string_view)>& take);
// The line's words, split at spaces and tabs.
std::vector<std::string_view> wordsOf(std::string_view line);
// "0", or a number with a unit, ns, us, ms or s, that may have a fraction ("1.5ms", "250us",
// "2s"); nullopt for anything else, for a part of a nanosecond, and past 7 days.
std::optional<std::chrono::nanoseconds> parseTimeText(std::string_view text);

} // namespace port
