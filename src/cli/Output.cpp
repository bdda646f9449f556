/*
 * Turns bytes, addresses and JSON values into the text the commands show and puts finished lines
 * on stdout. JSON goes out through printLine() too, so both kinds of output share one buffered
 * stream and one line ending.
 */
#include "cli/Output.h"

#include <clocale>
#include <cstdio>
#include <langinfo.h>
#include <nlohmann/json.hpp>

namespace cli {

std::string hexByte(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::string binaryByte(std::uint8_t value)
{
    std::string text = "0b";
    for (int bit = 7; bit >= 0; --bit)
        text += ((value >> bit) & 1) ? '1' : '0';
    return text;
}

std::string hexAddress(std::uint16_t address)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", address);
    return text;
}

std::string addressText(std::uint16_t address)
{
    return hexAddress(address) + " (" + std::to_string(address) + ")";
}

void printLine(std::string_view line)
{
    // Written by length, since a string_view need not end in a zero byte.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void printJson(const nlohmann::ordered_json& value)
{
    printLine(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace {

bool unicodeMarks()
{
    // setlocale() comes first because nl_langinfo() would otherwise describe the "C" locale. The
    // static makes this happen once.
    static const bool utf8 = [] {
        std::setlocale(LC_CTYPE, "");
        return std::string_view(nl_langinfo(CODESET)) == "UTF-8";
    }();
    return utf8;
}

} // namespace

std::string_view passMark()
{
    return unicodeMarks() ? "✓" : "ok";
}

std::string_view failMark()
{
    return unicodeMarks() ? "✗" : "FAIL";
}

} // namespace cli
