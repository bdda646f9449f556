/*
 * Builds setting names for messages through two replaceable function pointers, which start with
 * the command line's forms, so "via" and "ppdev" give "--via ppdev".
 */
#include "port/basics/SettingWords.h"

namespace port {

namespace {

std::string optionSet(std::string_view setting, std::string_view value)
{
    return "--" + std::string(setting) + " " + std::string(value);
}

std::string optionName(std::string_view setting)
{
    return "--" + std::string(setting);
}

SettingWords words{optionSet, optionName};

} // namespace

void useSettingWords(const SettingWords& faceWords)
{
    // Replaces both functions for every later message in the process.
    words = faceWords;
}

std::string settingText(std::string_view setting, std::string_view value)
{
    return words.set(setting, value);
}

std::string settingName(std::string_view setting)
{
    return words.name(setting);
}

} // namespace port
