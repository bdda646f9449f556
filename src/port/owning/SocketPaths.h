#pragma once

#include "port/system/PortChoice.h"

#include <optional>
#include <string>
#include <vector>

namespace port {

// How owners and clients name a port between them: its base address when known ("0x378"),
// else its name ("parport1"); "sim" for the simulated port. Two names of one port meet.
std::string portIdentity(const PortChoice& choice);

// This user's own folder for sockets and lock files: $XDG_RUNTIME_DIR/voltarix (when that
// folder is this user's), else
// /tmp/voltarix-$UID ($TMPDIR in place of /tmp when set). Made private when missing; one that
// is a symbolic link, another user's, or writable by others is refused with Error(Failed).
std::string privateRuntimeFolder();

// The system service's folder, which every member of the port's group may reach.
inline constexpr const char* systemSocketFolder = "/run/voltarix";

// The system service's folder, made as its systemd unit makes it when missing (a start by
// hand, a container, another init system): this process's own, mode 0755. One that is a
// symbolic link, neither ours nor root's, or writable by others is refused with Error(Failed).
std::string systemRuntimeFolder(const std::string& folder = systemSocketFolder);

// Where a client looks for a port's owner, in order: this user's folder (ownFolder, the
// privateRuntimeFolder() when there is one), then the system's. A simulated port is each
// user's own: the system's owner never serves it to anyone.
std::vector<std::string> ownerSocketCandidates(const std::string& identity,
                                               const std::optional<std::string>& ownFolder);

} // namespace port
