#pragma once

#include <string>
#include <string_view>

namespace port {

// How a message or fix names one of the user's settings, in the words of the face the user
// works in: "--via ppdev" on the command line, via="ppdev" in a script. The command line's
// words unless a face sets its own, once, before it opens a port.
struct SettingWords
{
    std::string (*set)(std::string_view setting, std::string_view value); // "--via ppdev"
    std::string (*name)(std::string_view setting);                        // "--via"
};

void useSettingWords(const SettingWords& words);

std::string settingText(std::string_view setting, std::string_view value);
std::string settingName(std::string_view setting);

} // namespace port
