#include "platform/spawn.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Everything the child needs, prepared before the fork: after it only
// async-signal-safe calls may run.
struct Prepared {
    std::string path;
    std::vector<std::string> argv_text;
    std::vector<std::string> env_text;
    std::vector<char*> argv;
    std::vector<char*> envp;
    int stdout_fd = -1;
    int stderr_fd = -1;
    bool own_process_group = false;
};

bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it names a folder, else the first
// executable of that name on PATH.
std::string resolve(const std::string& program)
{
    if (program.empty())
        throw std::system_error(ENOENT, std::generic_category());
    if (program.find('/') != std::string::npos)
        return program;
    const char* path_env = std::getenv("PATH");
    const std::string_view path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find(':', begin);
        const std::string_view folder =
            path.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        const std::string candidate = (std::filesystem::path(folder.empty() ? "." : folder) / program).string();
        if (is_executable_file(candidate))
            return candidate;
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }
    throw std::system_error(ENOENT, std::generic_category());
}

[[noreturn]] void child_fails(int report_fd)
{
    const int e = errno;
    [[maybe_unused]] const ssize_t w = ::write(report_fd, &e, sizeof e);
    ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void become_child(const Prepared& p, pid_t parent, int report_fd)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        child_fails(report_fd);
    if (::getppid() != parent)  // the parent ended before the line above
        ::_exit(127);
    if (p.own_process_group && ::setpgid(0, 0) != 0)
        child_fails(report_fd);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0)
        child_fails(report_fd);
    if (::dup2(null_fd, 0) < 0 || ::dup2(p.stdout_fd >= 0 ? p.stdout_fd : null_fd, 1) < 0 ||
        ::dup2(p.stderr_fd >= 0 ? p.stderr_fd : null_fd, 2) < 0)
        child_fails(report_fd);
    // Signals are blocked on the launcher thread, so none can reach a handler
    // of ours here; those caught by this process go back to their defaults
    // before the mask is cleared.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
    child_fails(report_fd);
}

// Forks and execs; the child's pid, or -errno.
pid_t fork_exec(const Prepared& p)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -errno;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        become_child(p, parent, report[1]);
    const int fork_errno = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -fork_errno;
    }
    if (p.own_process_group)
        ::setpgid(pid, pid);  // also here, so the group exists when this returns
    // The report pipe closes on a successful exec; a failed one writes errno.
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -child_errno;
    }
    return pid;
}

class Launcher {
public:
    static Launcher& instance()
    {
        // Never destroyed: the thread runs until the process ends.
        static Launcher* launcher = new Launcher;
        return *launcher;
    }

    pid_t run(const Prepared& p)
    {
        Job job{&p};
        std::unique_lock lock(mutex_);
        jobs_.push_back(&job);
        cv_.notify_all();
        cv_.wait(lock, [&] { return job.done; });
        return job.result;
    }

private:
    struct Job {
        const Prepared* prepared;
        pid_t result = 0;
        bool done = false;
    };

    Launcher()
    {
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        // Signals go to the other threads; a child forked here starts with
        // them blocked until it has reset their handling.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            const pid_t result = fork_exec(*job->prepared);
            lock.lock();
            job->result = result;
            job->done = true;
            cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job*> jobs_;
};

bool is_proxy_variable(std::string_view entry)
{
    const std::string_view name = entry.substr(0, entry.find('='));
    for (std::string_view proxy : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "auto_proxy",
                                   "socks_server", "socks_version"}) {
        if (name.size() == proxy.size() &&
            std::equal(name.begin(), name.end(), proxy.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            }))
            return true;
    }
    return false;
}

}  // namespace

pid_t spawn_tied(const SpawnSpec& spec)
{
    Prepared p;
    p.path = resolve(spec.program);
    p.argv_text.push_back(spec.program);
    p.argv_text.insert(p.argv_text.end(), spec.args.begin(), spec.args.end());
    p.env_text = spec.environment;
    for (std::string& a : p.argv_text)
        p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    for (std::string& e : p.env_text)
        p.envp.push_back(e.data());
    p.envp.push_back(nullptr);
    p.stdout_fd = spec.stdout_fd;
    p.stderr_fd = spec.stderr_fd;
    p.own_process_group = spec.own_process_group;
    const pid_t pid = Launcher::instance().run(p);
    if (pid < 0)
        throw std::system_error(-pid, std::generic_category());
    return pid;
}

void TiedProcess::setupChildProcess()
{
    // In the forked child: async-signal-safe calls only.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent_)
        ::_exit(127);
}

std::vector<std::string> environment_without_proxies()
{
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        if (!is_proxy_variable(*e))
            out.emplace_back(*e);
    }
    return out;
}

}  // namespace platform
