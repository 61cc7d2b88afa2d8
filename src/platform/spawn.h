#pragma once
// Starts the programs this program keeps running beside it (the browser
// driver) so that none outlives it: the child is killed (SIGKILL) the moment
// this process ends, even when this process is killed with SIGKILL and no
// exit hook runs. The kernel ties that signal to the thread that forked the
// child, so every child is forked by one launcher thread that lives as long
// as the process, never by a worker thread that may end first.
//
// The child starts with default signal handling and an empty signal mask, its
// standard input on /dev/null, and nothing of this process open but what is
// given to it.
#include <QProcess>

#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace platform {

struct SpawnSpec {
    // A path, or a name looked up on PATH.
    std::string program;
    // argv[1...]; argv[0] is the program as given.
    std::vector<std::string> args;
    // The child's whole environment, as "NAME=value" entries.
    std::vector<std::string> environment;
    // Where the child's standard output and error go; -1: /dev/null.
    int stdout_fd = -1;
    int stderr_fd = -1;
    // The child leads a process group of its own (so a signal to the group
    // reaches what it starts too).
    bool own_process_group = false;
};

// Starts the child; its process id. The caller reaps it (waitpid). Throws
// std::system_error with the reason (ENOENT, EACCES, ...) when it cannot be
// started.
pid_t spawn_tied(const SpawnSpec& spec);

// This process's environment without the proxy variables (http_proxy,
// https_proxy, ftp_proxy, all_proxy, no_proxy, auto_proxy, SOCKS_SERVER,
// SOCKS_VERSION, in any case), for children whose network roads must not
// follow them: the program's own connections never take environment proxies.
std::vector<std::string> environment_without_proxies();

// A QProcess whose child gets the same tie: killed the moment this process
// ends. For short runs that the calling thread waits for (the forking thread
// is the one the tie holds to, so it must outlive the child).
class TiedProcess : public QProcess {
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;

private:
    const pid_t parent_ = ::getpid();
};

}  // namespace platform
