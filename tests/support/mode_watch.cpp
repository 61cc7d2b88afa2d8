/*
 * Collects permission bits by pairing inotify events with an lstat of the path concerned. The
 * constructor watches the root and the wanted folders already there, then a thread polls, drains
 * events and adds watches as further wanted folders appear. Both routes end in note(), which joins
 * the modes into one map under mutex_, and the queries read that map under the same lock. Call
 * stop() before a query that must count changes made just before.
 */
#include "support/mode_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace test_support {

namespace {

constexpr std::uint32_t kMask =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

ModeWatch::ModeWatch(const QString& root, const QStringList& folders) : root_(QDir::cleanPath(root))
{
    for (const QString& f : folders)
        wanted_ << QDir::cleanPath(f);
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_fd_ < 0 || wake_fd_ < 0)
        return;
    // Runs before the thread exists, so the watches on folders already there are in place when the
    // constructor returns.
    watch_folder(root_);
    thread_ = std::thread([this] { run(); });
}

ModeWatch::~ModeWatch()
{
    stop();
    if (inotify_fd_ >= 0)
        ::close(inotify_fd_);
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

void ModeWatch::stop()
{
    if (!thread_.joinable())
        return;
    // Any nonzero count makes the eventfd readable. Nobody reads it back, so the wake-up cannot be
    // lost, even if run() is busy draining.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
}

void ModeWatch::run()
{
    for (;;) {
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Every change made before the wake-up is queued already: read them
        // all before ending.
        drain();
        if (fds[1].revents & POLLIN)
            return;
    }
}

void ModeWatch::drain()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: len counts the name with its padding, so a 16-byte header
            // with len 16 advances by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Checked before the folder lookup because an overflow event carries wd -1, which
            // matches no folder.
            if (event->mask & IN_Q_OVERFLOW) {
                std::lock_guard lock(mutex_);
                overflowed_ = true;
                continue;
            }
            QString folder;
            {
                // The folder is copied out and the lock released here, since note() and
                // watch_folder() take the same non-recursive mutex.
                std::lock_guard lock(mutex_);
                const auto it = folders_.find(event->wd);
                if (it == folders_.end())
                    continue;
                folder = it->second;
            }
            if (event->len == 0) {  // the watched folder itself
                note(folder);
                continue;
            }
            const QString path = folder + QLatin1Char('/') + QFile::decodeName(event->name);
            note(path);
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && wanted(path))
                watch_folder(path);
        }
    }
}

void ModeWatch::watch_folder(const QString& folder)
{
    // The watch comes before the listing below: an entry made in between is then reported, listed
    // or both, and noting it twice does no harm.
    const int wd = ::inotify_add_watch(inotify_fd_, QFile::encodeName(folder).constData(), kMask);
    if (wd >= 0) {
        std::lock_guard lock(mutex_);
        folders_[wd] = folder;
    }
    note(folder);
    // What was made in it before the watch began.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry.fileName();
        note(path);
        if (entry.isDir() && !entry.isSymLink() && wanted(path))
            watch_folder(path);
    }
}

void ModeWatch::note(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;  // gone already
    std::lock_guard lock(mutex_);
    // Bits only accumulate: 0600 seen first and 0640 later give 0640, and a return to 0600 keeps
    // 0640.
    modes_[path] |= st.st_mode & 0777;
}

bool ModeWatch::wanted(const QString& folder) const
{
    // With "/r/a/b" wanted, "/r/a" passes as a folder on the way. "/r/ab" fails, and so does
    // "/r/a/b/c", so watching stops at the wanted folder.
    for (const QString& f : wanted_)
        if (f == folder || f.startsWith(folder + QLatin1Char('/')))
            return true;
    return false;
}

unsigned ModeWatch::widest(const QString& path) const
{
    std::lock_guard lock(mutex_);
    const auto it = modes_.find(QDir::cleanPath(path));
    return it == modes_.end() ? 0 : it->second;
}

QStringList ModeWatch::seen_beside(const QString& file) const
{
    const QString clean = QDir::cleanPath(file);
    QStringList out;
    std::lock_guard lock(mutex_);
    // The longer size leaves out the file itself: "/r/s.db" finds "/r/s.db-journal".
    for (const auto& [path, mode] : modes_)
        if (path.size() > clean.size() && path.startsWith(clean))
            out << path;
    return out;
}

bool ModeWatch::overflowed() const
{
    std::lock_guard lock(mutex_);
    return overflowed_;
}

}  // namespace test_support
