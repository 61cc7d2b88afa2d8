#pragma once
// Watches the permission bits of files and folders while a test runs: every
// time an entry is made, renamed into place, written or has its mode changed,
// its mode is read as soon as the change is reported (inotify) and kept. So a
// file that is wider for a while shows it, also one that is gone by the end
// (a journal, a temporary copy); one narrowed right after it was made shows
// it only when read in between. Only the chosen folders and those on the way
// to them are watched (not whatever else lies below the root, such as a
// browser profile); every entry in them counts.
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace test_support {

class ModeWatch {
public:
    // Watches below root (an existing folder) each of folders (absolute;
    // they need not exist yet) and the folders on the way to them.
    ModeWatch(const QString& root, const QStringList& folders);
    ~ModeWatch();
    ModeWatch(const ModeWatch&) = delete;
    ModeWatch& operator=(const ModeWatch&) = delete;

    // Reads every change made so far, then stops watching.
    void stop();

    // Every permission bit path was seen with (mode & 0777, joined over all
    // reads); 0 when it was never seen.
    unsigned widest(const QString& path) const;
    // The other entries seen whose paths begin with file's (the side files
    // of a store: its temporary copies, its journal, its lock).
    QStringList seen_beside(const QString& file) const;
    // Whether the kernel dropped events (the results are incomplete then).
    bool overflowed() const;
    // Whether watching works at all.
    bool ok() const { return inotify_fd_ >= 0; }

private:
    void run();
    void drain();
    void watch_folder(const QString& folder);
    void note(const QString& path);
    bool wanted(const QString& folder) const;

    QString root_;
    QStringList wanted_;
    int inotify_fd_ = -1;
    int wake_fd_ = -1;
    mutable std::mutex mutex_;  // guards the three below
    std::map<int, QString> folders_;
    std::map<QString, unsigned> modes_;
    bool overflowed_ = false;
    std::thread thread_;
};

}  // namespace test_support
