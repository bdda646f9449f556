#pragma once

namespace port {

// The real-time priority (SCHED_FIFO) of the threads that time triggers, holds, pulses and
// steps: above every ordinary process, below the kernel's interrupt threads (50) and the audio
// servers that commonly run at 70 or more.
inline constexpr int timingPriority = 10;

// Gives up every privilege the program no longer needs once it has its ports, before any
// window or file is touched. Started as root through sudo, it becomes the invoking user
// again (SUDO_UID, SUDO_GID, no supplementary groups); in every case it drops all its
// capabilities, such as the cap_sys_rawio a file capability gave it. The port access
// already granted stays, and so does a device file already open. Ends the process, naming
// the program, if a switch of user fails half-way.
// Kept: a program that times (triggers, pulses, steps, an owner's holds) may still put those
// threads under real time: RLIMIT_RTPRIO is raised to timingPriority (and the memory lock's
// limit) while the privileges last, or, where they cannot raise it, CAP_SYS_NICE and CAP_IPC_LOCK
// alone are kept.
// Whether this process holds the capability (CAP_SYS_NICE...) in its effective set.
bool holdsCapability(unsigned capability);

enum class RealTimeAfterwards { GivenUp, Kept };
void dropPrivileges(RealTimeAfterwards afterwards = RealTimeAfterwards::GivenUp);

} // namespace port
