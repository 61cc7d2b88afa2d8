// Preloaded into a child of a test, it makes the child's file system refuse
// what some real ones refuse, as PEXARON_REFUSE says:
//   "rename-flags"  every rename with a flag fails with EINVAL (eCryptfs,
//                   NFS, 9p and CephFS do so); one without goes through;
//   "locks"         every flock fails with ENOLCK (an NFS mount whose lock
//                   manager cannot be reached).
// What the child starts runs without it.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

bool refuse_rename_flags = false;
bool refuse_locks = false;

__attribute__((constructor)) void read_what_to_refuse()
{
    const char* what = std::getenv("PEXARON_REFUSE");
    refuse_rename_flags = what && std::strcmp(what, "rename-flags") == 0;
    refuse_locks = what && std::strcmp(what, "locks") == 0;
    unsetenv("LD_PRELOAD");
    unsetenv("PEXARON_REFUSE");
}

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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
    static const auto real = next<int (*)(int, int)>("flock");
    return real(fd, operation);
}
