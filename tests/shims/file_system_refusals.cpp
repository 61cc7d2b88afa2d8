// Preloaded into a child of a test, it makes the child's file system refuse
// what some real ones refuse, or meet what another start may do at the worst
// moment, as PEXARON_REFUSE says:
//   "rename-flags"        every rename with a flag fails with EINVAL
//                         (eCryptfs, NFS, 9p and CephFS do so); one without
//                         goes through;
//   "locks"               every flock fails with ENOLCK (an NFS mount whose
//                         lock manager cannot be reached);
//   "locks-need-writing"  an exclusive flock on a descriptor not open for
//                         writing fails with EBADF, as on NFS, whose client
//                         takes the lock on the server as a byte-range lock;
//   "taken-before-locked" just before the first exclusive flock on a lock
//                         file of the program's (a program instance's, a
//                         browser profile's), that file is taken away as a
//                         start clearing what ended programs left takes it:
//                         the instance's file removed, the profile folder
//                         removed with everything in it. The lock is then
//                         taken on what was opened; the standard error says
//                         "taken away before it was locked: <path>".
// What the child starts runs without it.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool refuse_rename_flags = false;
bool refuse_locks = false;
bool locks_need_writing = false;
bool take_away_before_locked = false;

__attribute__((constructor)) void read_what_to_refuse()
{
    const char* what = std::getenv("PEXARON_REFUSE");
    const auto is = [what](const char* mode) { return what && std::strcmp(what, mode) == 0; };
    refuse_rename_flags = is("rename-flags");
    refuse_locks = is("locks");
    locks_need_writing = is("locks-need-writing");
    take_away_before_locked = is("taken-before-locked");
    unsetenv("LD_PRELOAD");
    unsetenv("PEXARON_REFUSE");
}

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// What a start clearing ended programs' files would take away with the file
// open as fd: the instance's file, or the profile folder that holds the
// lock file; empty for any other file.
std::filesystem::path taken_with(int fd)
{
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec)
        return {};
    const std::string name = file.filename().string();
    const std::string folder = file.parent_path().filename().string();
    if (folder == "instances" && name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0)
        return file;
    if (name == "pexaron-profile.lock" && folder.rfind("browser-profile-", 0) == 0)
        return file.parent_path();
    return {};
}

void take_away_the_first(int fd)
{
    static std::atomic<bool> taken{false};
    const std::filesystem::path what = taken_with(fd);
    if (what.empty() || taken.exchange(true))
        return;
    std::error_code ec;
    std::filesystem::remove_all(what, ec);
    std::fprintf(stderr, "taken away before it was locked: %s\n", what.c_str());
    std::fflush(stderr);
}

}  // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) noexcept
{
    if (refuse_rename_flags && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int flock(int fd, int operation) noexcept
{
    if (refuse_locks) {
        errno = ENOLCK;
        return -1;
    }
    if ((operation & LOCK_EX) && locks_need_writing) {
        const int mode = fcntl(fd, F_GETFL);
        if (mode >= 0 && (mode & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
    }
    if ((operation & LOCK_EX) && take_away_before_locked)
        take_away_the_first(fd);
    static const auto real = next<int (*)(int, int)>("flock");
    return real(fd, operation);
}
