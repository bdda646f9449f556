#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace port {

// The kernel's files (/proc, /sys, /dev), looked up under one root so that tests can
// point it at a fixture tree. Every path given is absolute, as on a running system.
// Reads never block and never take more than readLimit bytes: these files are outside input.
class SystemFiles
{
public:
    static constexpr std::size_t readLimit = 64 * 1024;

    explicit SystemFiles(std::string root = "/");
    // The root named by VOLTARIX_ROOT, else "/". Ignored when the program runs with more
    // privilege than its user (a file capability): the user could otherwise hide devices from
    // the safety check of direct I/O.
    static SystemFiles fromEnvironment();

    const std::string& root() const noexcept { return rootPath; }
    // Where an absolute path really is: under the root.
    std::string resolve(std::string_view path) const;

    // The contents of a regular file, at most readLimit bytes; nullopt when it can't be read.
    std::optional<std::string> read(std::string_view path) const;
    // The first line of a file, without its line end or surrounding blanks.
    std::optional<std::string> readLine(std::string_view path) const;
    // Entry names of a directory, sorted; empty when it can't be read.
    std::vector<std::string> list(std::string_view path) const;
    bool exists(std::string_view path) const;
    bool isDirectory(std::string_view path) const;
    bool isCharacterDevice(std::string_view path) const;
    // 0 when this process can open the file for reading and writing, else the errno.
    // Opening a ppdev node is harmless: the port is only taken by its first claim.
    int openReadWriteError(std::string_view path) const;

private:
    std::string rootPath;
};

} // namespace port
