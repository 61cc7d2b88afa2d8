/*
 * Runs a child process with its standard streams on pipes. Two threads split stdout and stderr
 * into lines; both feed the transcript, but only stdout lines are queued for wait_line. mutex_
 * guards the queue, the transcript and out_closed_, and the condition variable wakes waiters.
 * stop() ends and reaps the child, joins the threads and resets the queue, after which start() may
 * be called again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace test_support {

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>& extra_env)
{
    // A child that has exited by itself still blocks a new start until stop() resets pid_.
    if (argv.empty() || pid_ > 0)
        return false;
    int in[2], out[2], err[2];
    // Close-on-exec keeps these descriptors out of other children, where a stray write end would
    // hold back end-of-file. The copies dup2 makes on 0, 1 and 2 lack the flag and survive exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return false;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto& kv : extra_env) {
        auto name = kv.substr(0, kv.find('='));
        // The "=" belongs to the comparison: "PATH=/x" replaces PATH but leaves PATHEXT alone.
        std::erase_if(env, [&](const std::string& s) { return s.rfind(name + "=", 0) == 0; });
        env.push_back(kv);
    }
    // These arrays point into argv and env, which must stay unchanged until the exec. They are
    // built before the fork because the child must not allocate.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env)
        cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    const pid_t parent = getpid();
    const bool die_with_parent = die_with_parent_;
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        if (die_with_parent) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)  // the parent died before the line above
                _exit(125);
        }
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A process group of its own lets stop() signal the child's descendants too.
        setpgid(0, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execvpe(cargv[0], cargv.data(), cenv.data());
        // Reached only when exec fails, for instance when argv[0] is not on PATH. The parent sees
        // a child that ended.
        _exit(127);
    }
    pid_ = pid;
    // If the parent kept the write ends open, the readers would never see end-of-file and stop()
    // would hang in its joins.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_fd_ = in[1];
    out_thread_ = std::thread([this, fd = out[0]] { reader(fd, true); });
    err_thread_ = std::thread([this, fd = err[0]] { reader(fd, false); });
    return true;
}

void ChildProcess::reader(int fd, bool is_stdout)
{
    std::string buffer;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A chunk can end in the middle of a line; the rest waits here for its newline.
        buffer.append(chunk, static_cast<size_t>(n));
        size_t pos;
        while ((pos = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, pos);
            buffer.erase(0, pos + 1);
            std::lock_guard lock(mutex_);
            transcript_ += (is_stdout ? "" : "[stderr] ") + line + "\n";
            // Past 1 MiB only the last 512 KiB are kept, so the transcript may begin inside a
            // line.
            if (transcript_.size() > (1u << 20))
                transcript_.erase(0, transcript_.size() - (1u << 19));
            if (is_stdout)
                lines_.push_back(std::move(line));
            cv_.notify_all();
        }
    }
    close(fd);
    if (is_stdout) {
        std::lock_guard lock(mutex_);
        out_closed_ = true;
        cv_.notify_all();
    }
}

bool ChildProcess::running() const
{
    if (pid_ <= 0)
        return false;
    // Signal 0 also succeeds for an exited child that is not yet reaped, so waitpid has the last
    // word.
    return kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

bool ChildProcess::write_line(const std::string& line)
{
    if (stdin_fd_ < 0)
        return false;
    std::string data = line + "\n";
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(stdin_fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A pipe may take only part of the data: 4 of 10 bytes written leaves 6 for the next
        // round.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> ChildProcess::wait_line(const std::function<bool(const std::string&)>& pred,
                                                   std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Kept across waits, so lines already turned down are not tested again. The predicate runs
    // with mutex_ held and must not call transcript() or wait_line() on this object.
    size_t scanned = 0;
    for (;;) {
        for (; scanned < lines_.size(); ++scanned) {
            if (pred(lines_[scanned])) {
                std::string line = std::move(lines_[scanned]);
                lines_.erase(lines_.begin() + static_cast<long>(scanned));
                return line;
            }
        }
        // Checked after the scan, so lines queued before the child closed stdout can still be
        // found.
        if (out_closed_)
            return std::nullopt;
        // A line that arrived just as the time ran out still gets one more scan.
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && scanned == lines_.size())
            return std::nullopt;
    }
}

std::string ChildProcess::transcript() const
{
    std::lock_guard lock(mutex_);
    return transcript_;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ > 0) {
        if (stdin_fd_ >= 0) {
            close(stdin_fd_);
            stdin_fd_ = -1;
        }
        // The group does not exist until the child has run setpgid, hence the second signal to the
        // child itself.
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + grace;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid_, SIGKILL);
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
        }
        pid_ = -1;
    }
    if (out_thread_.joinable())
        out_thread_.join();
    if (err_thread_.joinable())
        err_thread_.join();
    // Locked only after the joins, since the readers need mutex_ to finish. The transcript is kept
    // for failure messages.
    std::lock_guard lock(mutex_);
    lines_.clear();
    out_closed_ = false;
}

}  // namespace test_support
