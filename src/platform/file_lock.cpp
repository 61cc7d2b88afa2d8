/*
 * Takes non-blocking flock locks on files or folders and checks by device and inode whether a path
 * still names an open descriptor. A caller that may race with a remover locks first and compares
 * afterwards.
 */
#include "platform/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int try_lock_exclusive(const std::string& path, LockTarget target)
{
    int flags = O_NOFOLLOW | O_CLOEXEC;
    switch (target) {
    case LockTarget::File: flags |= O_RDWR; break;
    case LockTarget::FileOrNew: flags |= O_RDWR | O_CREAT; break;
    case LockTarget::Folder: flags |= O_RDONLY | O_DIRECTORY; break;
    }
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may overwrite errno, by which callers tell a held lock from a missing file.
        const int why = errno;
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

bool names_open_file(const std::string& path, int fd)
{
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
           open_file.st_ino == named.st_ino;
}

}  // namespace platform
