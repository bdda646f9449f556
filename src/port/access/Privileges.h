#pragma once

namespace port {

// The real-time priority (SCHED_FIFO) of the threads that time triggers, holds, pulses and
// steps: above every ordinary process, below the kernel's interrupt threads (50) and the audio
// servers that commonly run at 70 or more.
inline constexpr int timingPriority = 10;
// The nice value of an owner's answering thread where the process may lower it (CAP_SYS_NICE,
// or RLIMIT_NICE): ordinary scheduling still, but woken ahead of the busy ordinary processes
// around it, so that no client waits for a time slice of theirs to end.
inline constexpr int answeringNice = -10;

// Whether this process holds the capability (CAP_SYS_NICE...) in its effective set.
bool holdsCapability(unsigned capability);

// Gives up every privilege the program no longer needs once it has its ports, before any
// window or file is touched. Started as root through sudo, it becomes the invoking user
// again (SUDO_UID, SUDO_GID, no supplementary groups); in every case it drops all its
// capabilities, such as the cap_sys_rawio a file capability gave it. The port access
// already granted stays, and so does a device file already open. Ends the process, naming
// the program, if a switch of user fails half-way.
// Kept: a program that times (triggers, pulses, steps, an owner's holds) may still put those
// threads under real time: RLIMIT_RTPRIO is raised to timingPriority (RLIMIT_MEMLOCK and
// RLIMIT_NICE too, the latter to answeringNice) while the privileges last, or, where they
// cannot raise it, CAP_SYS_NICE and CAP_IPC_LOCK alone are kept.
enum class RealTimeAfterwards { GivenUp, Kept };
void dropPrivileges(RealTimeAfterwards afterwards = RealTimeAfterwards::GivenUp);

} // namespace port
