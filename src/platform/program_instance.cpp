#include "platform/program_instance.h"

#include "platform/file_lock.h"
#include "platform/logging.h"
#include "platform/paths.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::instance {

namespace {

constexpr std::string_view kLogger = "platform.program_instance";
constexpr std::size_t kIdLength = 32;
constexpr std::string_view kSuffix = ".lock";
constexpr std::string_view kStarting = "starting-";

bool well_formed(std::string_view id)
{
    return id.size() == kIdLength && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string folder()
{
    return paths::private_dir(QDir(paths::app_data_dir()).filePath(QStringLiteral("instances"))).toStdString();
}

std::string random_id()
{
    char text[kIdLength + 1];
    for (std::size_t i = 0; i < kIdLength; i += 8)
        std::snprintf(text + i, 9, "%08x", QRandomGenerator::system()->generate());
    return std::string(text, kIdLength);
}

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Removes the files of instances that have ended (those whose lock this
// process gets), and those that an older start left under a temporary name.
// A file still being made may be taken before it is locked: its instance
// then finds its name leading to no file it locked, and makes another.
void remove_ended(const std::string& dir)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const bool ours = ends_with(name, kSuffix) || name.rfind(kStarting, 0) == 0;
        if (!ours || entry.is_symlink(ec) || !entry.is_regular_file(ec))
            continue;
        const int fd = try_lock_exclusive(entry.path().string(), LockTarget::File);
        if (fd < 0)
            continue;
        ::unlink(entry.path().c_str());
        ::close(fd);
    }
}

struct Taken {
    std::string id;
    std::optional<LockFailure> failure;
};

Taken refused(const std::string& dir, const std::string& reason)
{
    log::error(kLogger, "this program instance could not lock a file of its own in " + dir + ": " + reason);
    return {{}, LockFailure{dir, reason}};
}

// Makes and locks this instance's file under its own name. Nothing is
// renamed (some file systems, network and encrypted ones among them, refuse
// a rename that must not replace): the file is made only where no file has
// its name, then locked, then checked to be the one the name still leads
// to, so that a running instance's file is never seen unlocked under a name
// that was given out. The descriptor stays open (and the lock held) until
// the process ends.
Taken take()
{
    const std::string dir = folder();
    remove_ended(dir);
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::string id = random_id();
        const std::string name = lock_file(id);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return refused(dir, std::string("its file cannot be made: ") + std::strerror(errno));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (names_open_file(name, fd))
                return {id, std::nullopt};
            // Taken away by a start that cleared ended instances.
            ::close(fd);
            continue;
        }
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK)
            continue;  // locked by a start clearing ended instances, which removes it
        ::unlink(name.c_str());
        return refused(dir, std::string("its file system takes no lock: ") + std::strerror(why));
    }
    return refused(dir, "every file it made was taken away before it was locked");
}

const Taken& taken()
{
    static const Taken own = take();
    return own;
}

struct ProbeFailure {
    std::mutex mutex;
    std::optional<LockFailure> first;
};

ProbeFailure& probe_failures()
{
    static ProbeFailure failures;
    return failures;
}

// Keeps the first reason whether an instance runs could not be told, and
// says each in the log.
void cannot_tell(std::string_view id, const std::string& reason)
{
    log::warning(kLogger, "whether the program instance " + std::string(id) + " still runs cannot be told: " + reason);
    ProbeFailure& failures = probe_failures();
    std::lock_guard lock(failures.mutex);
    if (!failures.first)
        failures.first = LockFailure{folder(), reason};
}

}  // namespace

std::string id()
{
    return taken().id;
}

std::optional<LockFailure> lock_failure()
{
    return taken().failure;
}

std::string lock_file(std::string_view id)
{
    return folder() + "/" + std::string(id) + std::string(kSuffix);
}

bool running(std::string_view id)
{
    // What a program without a lock names itself: it may still run.
    if (id.empty())
        return true;
    if (!well_formed(id))
        return false;
    if (id == instance::id())
        return true;
    const int fd = try_lock_exclusive(lock_file(id), LockTarget::File);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    if (errno == ENOENT)
        return false;
    if (errno != EWOULDBLOCK)
        cannot_tell(id, std::strerror(errno));
    return true;
}

std::optional<LockFailure> probe_failure()
{
    ProbeFailure& failures = probe_failures();
    std::lock_guard lock(failures.mutex);
    return failures.first;
}

}  // namespace platform::instance
