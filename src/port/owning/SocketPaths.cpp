#include "port/owning/SocketPaths.h"

#include "port/basics/Error.h"
#include "port/system/IoPorts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace port {

namespace {

[[noreturn]] void refuseFolder(const std::string& folder, const std::string& why, std::string fix)
{
    throw Error(ExitCode::Failed, "cannot keep the port's socket and lock in " + folder + ": " + why,
                std::move(fix));
}

// Others must not be able to put a socket of theirs where our clients look.
std::string checkedPrivateFolder(const std::string& folder)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        refuseFolder(folder, std::strerror(errno), "set XDG_RUNTIME_DIR to a folder of yours");
    struct stat info = {};
    if (lstat(folder.c_str(), &info) != 0)
        refuseFolder(folder, std::strerror(errno), "set XDG_RUNTIME_DIR to a folder of yours");
    if (S_ISLNK(info.st_mode))
        refuseFolder(folder, "it is a symbolic link, which someone else may have put there", "rm " + folder);
    if (!S_ISDIR(info.st_mode))
        refuseFolder(folder, "it is not a folder", "rm " + folder);
    if (info.st_uid != getuid())
        refuseFolder(folder, "it belongs to another user (uid " + std::to_string(info.st_uid) + ")",
                     "sudo rm -r " + folder + ", or set XDG_RUNTIME_DIR");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        refuseFolder(folder, "others may write in it", "chmod 700 " + folder);
    return folder;
}

} // namespace

std::string systemRuntimeFolder(const std::string& folder)
{
    const std::string fix = "ls -ld " + folder + "; the service makes it itself when it is missing";
    if (mkdir(folder.c_str(), 0755) == 0) {
        // The umask must not keep the group's members out.
        if (chmod(folder.c_str(), 0755) != 0)
            refuseFolder(folder, std::strerror(errno), fix);
    } else if (errno != EEXIST) {
        refuseFolder(folder, std::strerror(errno),
                     "run voltarix-port serve --system as root, or as the service");
    }
    struct stat info = {};
    if (lstat(folder.c_str(), &info) != 0)
        refuseFolder(folder, std::strerror(errno), fix);
    if (S_ISLNK(info.st_mode))
        refuseFolder(folder, "it is a symbolic link, which someone else may have put there", "rm " + folder);
    if (!S_ISDIR(info.st_mode))
        refuseFolder(folder, "it is not a folder", "rm " + folder);
    if (info.st_uid != getuid() && info.st_uid != 0)
        refuseFolder(folder, "it belongs to another user (uid " + std::to_string(info.st_uid) + ")",
                     "sudo rm -r " + folder);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        refuseFolder(folder, "others may write in it", "sudo chmod 755 " + folder);
    return folder;
}

std::string portIdentity(const PortChoice& choice)
{
    if (choice.sim)
        return "sim";
    if (choice.base != 0)
        return hexAddress(choice.base);
    std::string name = choice.name;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

std::string privateRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info = {};
    // Only a runtime folder of our own: su keeps the one of the user it came from.
    if (runtime && *runtime == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == getuid())
        return checkedPrivateFolder(std::string(runtime) + "/voltarix");
    const char* tmp = std::getenv("TMPDIR");
    return checkedPrivateFolder(std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/voltarix-" +
                                std::to_string(getuid()));
}

std::vector<std::string> ownerSocketCandidates(const std::string& identity,
                                               const std::optional<std::string>& ownFolder)
{
    std::vector<std::string> paths;
    if (ownFolder)
        paths.push_back(*ownFolder + "/" + identity);
    if (identity != "sim")
        paths.push_back(std::string(systemSocketFolder) + "/" + identity);
    return paths;
}

} // namespace port
