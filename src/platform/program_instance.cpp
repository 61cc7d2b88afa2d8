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
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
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
// process gets). A file still being made may be taken before it is locked:
// its instance then fails to lock or rename it and makes another.
void remove_ended(const std::string& dir)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const bool ours = ends_with(name, kSuffix) || name.rfind(kStarting, 0) == 0;
        if (!ours || entry.is_symlink(ec) || !entry.is_regular_file(ec))
            continue;
        const int fd = try_lock_exclusive(entry.path().string());
        if (fd < 0)
            continue;
        ::unlink(entry.path().c_str());
        ::close(fd);
    }
}

// Makes and locks this instance's file: under a temporary name first, then
// given its own, so that an instance's file is never seen unlocked while the
// instance runs. The descriptor stays open (and the lock held) until the
// process ends.
std::string take()
{
    const std::string dir = folder();
    remove_ended(dir);
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string tmpl = dir + "/" + std::string(kStarting) + "XXXXXX";
        const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) {
            log::error(kLogger, std::string("this program instance has no lock file: ") + std::strerror(errno));
            return {};
        }
        const std::string id = random_id();
        const std::string name = lock_file(id);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::renameat2(AT_FDCWD, tmpl.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
            return id;
        ::close(fd);
        ::unlink(tmpl.c_str());
    }
    log::error(kLogger, "this program instance could not lock a file of its own");
    return {};
}

}  // namespace

std::string id()
{
    static const std::string own = take();
    return own;
}

std::string lock_file(std::string_view id)
{
    return folder() + "/" + std::string(id) + std::string(kSuffix);
}

bool running(std::string_view id)
{
    if (!well_formed(id))
        return false;
    if (id == instance::id())
        return true;
    const int fd = try_lock_exclusive(lock_file(id));
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    if (errno == ENOENT)
        return false;
    if (errno != EWOULDBLOCK)
        log::warning(kLogger, "whether the program instance " + std::string(id) +
                                  " still runs cannot be told: " + std::strerror(errno));
    return true;
}

}  // namespace platform::instance
