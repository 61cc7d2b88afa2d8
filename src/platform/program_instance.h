#pragma once
// Which running program placed what: each program instance holds, for its
// whole life, an exclusive lock on a file of its own in the per-user data
// folder ("instances/<id>.lock"). A process id can be taken again by another
// program; a lock is let go the moment its process ends, however it ends.
#include <optional>
#include <string>
#include <string_view>

namespace platform::instance {

// This program instance's id (32 hexadecimal digits). The first call makes
// and locks its file and removes the files of instances that have ended;
// empty when no lock could be taken (said once in the log).
std::string id();

// Why id() is empty: the folder of the lock files and the reason no lock
// could be taken there. Nothing when this instance holds its lock.
struct LockFailure {
    std::string folder;
    std::string reason;
};
std::optional<LockFailure> lock_failure();

// Whether the instance named `id` still runs: this one, or one whose lock
// is held. An instance whose file is gone or can be locked has ended; so has
// every other text that names no instance. When it cannot be told (the id
// is empty, as a program without a lock names itself, or its file cannot be
// opened or locked for another reason), it is taken to run.
bool running(std::string_view id);

// The first time in this run that whether another instance runs could not
// be told for a fault of its file (running() of an id that is not empty):
// the folder of the lock files and the reason. Nothing while every such
// question had its answer.
std::optional<LockFailure> probe_failure();

// The lock file of the instance `id` (a well-formed id only).
std::string lock_file(std::string_view id);

}  // namespace platform::instance
