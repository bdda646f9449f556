#pragma once

namespace port {

// Gives up every privilege the program no longer needs once it has its ports, before any
// window or file is touched. Started as root through sudo, it becomes the invoking user
// again (SUDO_UID, SUDO_GID, no supplementary groups); in every case it drops all its
// capabilities, such as the cap_sys_rawio a file capability gave it. The port access
// already granted stays, and so does a device file already open. Ends the process, naming
// the program, if a switch of user fails half-way.
void dropPrivileges();

} // namespace port
