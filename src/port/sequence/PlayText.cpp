/*
 * Reads a whole play text into memory, from the standard input or a named file, and reports each
 * failure as a usage Error naming the source.
 */
#include "port/sequence/PlayText.h"

#include "port/basics/Error.h"
#include "port/basics/Values.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace port {

namespace {

constexpr std::size_t largestFile = 64u << 20;

std::string readAll(std::FILE* file, const std::string& name)
{
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    // The size is checked after each chunk, so endless input is given up at most 64 KiB past the
    // limit; exactly 64 MiB still passes.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        if (text.size() > largestFile)
            throw Error(ExitCode::Usage, name + " is larger than 64 MiB: too large to be a file to play");
    }
    // fread returns 0 at the end and on an error alike; only ferror tells them apart.
    if (std::ferror(file))
        throw Error(ExitCode::Usage, "could not read " + name + ": " + std::strerror(errno));
    return text;
}

} // namespace

std::string readPlayText(const std::string& path)
{
    if (path == "-")
        return readAll(stdin, "the standard input");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw Error(ExitCode::Usage, "cannot open " + quoted(path) + ": " + std::strerror(errno),
                    "name a file of steps or a watch log, or - for the standard input");
    // Closes the file when readAll throws, too.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(file, std::fclose);
    return readAll(file, quoted(path));
}

} // namespace port
