#pragma once
// The environment entries of a RoleChild whose file system refuses what some
// real ones refuse (tests/shims/file_system_refusals.cpp): "rename-flags"
// (every rename with a flag), "locks" (every flock), "locks-need-writing"
// (an exclusive flock on a descriptor not open for writing, as on NFS); or
// where another start takes a lock file away just before it is locked
// ("taken-before-locked").
//
//   RoleChild child("instance", "ProgramInstanceRole.Runs", test_support::refusing("rename-flags"));
#include <QString>
#include <QStringList>

namespace test_support {

inline QStringList refusing(const char* what)
{
    // A sanitized program checks that its own runtime is the first library
    // loaded, and the preloaded one comes before it.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    return {QStringLiteral("LD_PRELOAD=") + QStringLiteral(PEXARON_FILE_SYSTEM_REFUSALS),
            QStringLiteral("PEXARON_REFUSE=") + QString::fromLatin1(what),
            QStringLiteral("ASAN_OPTIONS=") + (asan.isEmpty() ? QString() : asan + QStringLiteral(":")) +
                QStringLiteral("verify_asan_link_order=0")};
}

}  // namespace test_support
