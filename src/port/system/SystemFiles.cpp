/*
 * Reads and probes system files under a configurable root. Each lookup passes its absolute path
 * through resolve(), then makes the system call on the result. Failures come back as nullopt, an
 * empty list, false or an errno instead of an exception. The only state is the root, fixed at
 * construction.
 */
#include "port/system/SystemFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port {

namespace {

// Owns one descriptor and closes it on every return path; copying is barred because two owners
// would close the same number twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

std::string_view trimmed(std::string_view text)
{
    // For " 888\r\n", first is 1 and last is 3, so substr(1, 3) gives "888".
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

SystemFiles::SystemFiles(std::string root)
{
    // Trailing slashes go, so that "/proc" can be appended; an empty root is the real one.
    const auto end = root.find_last_not_of('/');
    // "/tmp/tree//" becomes "/tmp/tree"; "///" and "" both become "/".
    rootPath = end == std::string::npos ? std::string("/") : root.substr(0, end + 1);
}

SystemFiles SystemFiles::fromEnvironment()
{
    // secure_getenv() returns null in a program running with raised privilege, which leads to "/"
    // just as an unset or empty variable does.
    const char* root = ::secure_getenv("VOLTARIX_ROOT");
    return SystemFiles(root && *root ? root : "/");
}

std::string SystemFiles::resolve(std::string_view path) const
{
    if (rootPath == "/")
        return std::string(path);
    return rootPath + std::string(path);
}

std::optional<std::string> SystemFiles::read(std::string_view path) const
{
    // O_NONBLOCK keeps the open from hanging on a FIFO, before fstat() can reject whatever is not
    // a regular file.
    const FileDescriptor file(::open(resolve(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info
    {
    };
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // /proc files claim a size of 0: read until the end, or the limit.
    std::string contents;
    char buffer[4096];
    while (contents.size() < readLimit) {
        // The request shrinks near the limit, so contents never exceeds readLimit; a longer file
        // is cut without notice.
        const ssize_t got = ::read(file.get(), buffer, std::min(sizeof buffer, readLimit - contents.size()));
        if (got < 0 && errno == EINTR)
            continue;
        // An error after some data returns that part; only an error before the first byte gives
        // nullopt. An empty file gives an empty string.
        if (got < 0)
            return contents.empty() ? std::nullopt : std::optional(contents);
        if (got == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    return contents;
}

std::optional<std::string> SystemFiles::readLine(std::string_view path) const
{
    const auto contents = read(path);
    if (!contents)
        return std::nullopt;
    const std::string_view text(*contents);
    // Without a newline, find() gives npos and the whole text is taken. The copy is needed because
    // the view points into contents, which ends here.
    return std::string(trimmed(text.substr(0, text.find('\n'))));
}

std::vector<std::string> SystemFiles::list(std::string_view path) const
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(resolve(path).c_str());
    if (!directory)
        return names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(directory);
    // readdir() promises no order, so sorting keeps results repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool SystemFiles::exists(std::string_view path) const
{
    struct stat info
    {
    };
    // stat() follows symbolic links, so a dangling one counts as absent.
    return ::stat(resolve(path).c_str(), &info) == 0;
}

bool SystemFiles::isDirectory(std::string_view path) const
{
    struct stat info
    {
    };
    return ::stat(resolve(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool SystemFiles::isCharacterDevice(std::string_view path) const
{
    struct stat info
    {
    };
    return ::stat(resolve(path).c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

int SystemFiles::openReadWriteError(std::string_view path) const
{
    const FileDescriptor file(::open(resolve(path).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // errno is read before the descriptor's destructor runs, so closing cannot alter it.
    return file.get() < 0 ? errno : 0;
}

} // namespace port
