#pragma once
// Exclusive advisory locks (flock) that tell a running process of ours from
// one that has ended: the kernel lets go of such a lock however the process
// ends, a kill or a power cut included.
#include <string>

namespace platform {

// Opens path (never through a symbolic link, never inherited by a program
// started later) and takes an exclusive lock on it without waiting; a folder
// when `folder` is set. The descriptor, which holds the lock while it is
// open; -1 when the path is locked already or cannot be opened, with errno
// saying which (EWOULDBLOCK: someone holds the lock).
int try_lock_exclusive(const std::string& path, bool folder = false);

// Whether path (a symbolic link there not followed) still names the file or
// folder open as fd. A file made and then locked under its own name may have
// been taken away in between by a process that got its lock first (one
// clearing what ended programs left); the lock on it then holds nothing.
bool names_open_file(const std::string& path, int fd);

}  // namespace platform
