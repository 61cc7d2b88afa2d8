#pragma once
// Exclusive advisory locks (flock) that tell a running process of ours from
// one that has ended: the kernel lets go of such a lock however the process
// ends, a kill or a power cut included. Where the file system is a network
// one (NFS) the lock is one on the server, which takes an exclusive lock only
// on a descriptor open for writing: every lock file here is opened for
// reading and writing.
#include <string>

namespace platform {

// What try_lock_exclusive opens and locks.
enum class LockTarget {
    File,       // a file that is there already
    FileOrNew,  // a file, made empty (mode 0600) when there is none
    // A folder. It cannot be opened for writing, so where a lock needs that
    // (NFS) the lock fails (EBADF): a lock that only some file systems take.
    Folder,
};

// Opens path (never through a symbolic link, never inherited by a program
// started later) and takes an exclusive lock on it without waiting. The
// descriptor, which holds the lock while it is open; -1 when the path is
// locked already or cannot be opened or locked, with errno saying which
// (EWOULDBLOCK: someone holds the lock; ENOENT: there is no such file).
int try_lock_exclusive(const std::string& path, LockTarget target = LockTarget::File);

// Whether path (a symbolic link there not followed) still names the file or
// folder open as fd. A file made and then locked under its own name may have
// been taken away in between by a process that got its lock first (one
// clearing what ended programs left); the lock on it then holds nothing.
bool names_open_file(const std::string& path, int fd);

}  // namespace platform
