#pragma once
// A child process for test peers (node scripts, mosquitto, tinyproxy): its
// stdout is read line by line on a thread of its own, stdin takes lines, and
// the process is killed when the object goes.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (looked up on PATH) in cwd (empty: the current folder).
    // Extra environment entries are "NAME=value". Returns false when it could not start.
    bool start(const std::vector<std::string>& argv, const std::string& cwd = {},
               const std::vector<std::string>& extra_env = {});
    bool running() const;
    int pid() const { return pid_; }
    // Children started from now on get SIGKILL when the thread that started
    // them ends (their parent dies), so a test process that is killed or
    // crashes leaves none behind. Start such a child from the thread that
    // lives as long as it should (the test's main thread).
    void set_die_with_parent(bool on) { die_with_parent_ = on; }

    // Writes one line (a newline is added) to the child's stdin.
    bool write_line(const std::string& line);
    // Waits for the next stdout line that satisfies pred (lines before it that
    // do not match stay queued for later waits). nullopt on time-out or exit.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& pred,
                                         std::chrono::milliseconds timeout);
    // Every line read so far (stdout and stderr), for failure messages.
    std::string transcript() const;

    // SIGTERM, then SIGKILL after a grace period; reaps the child.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    void reader(int fd, bool is_stdout);

    int pid_ = -1;
    int stdin_fd_ = -1;
    std::thread out_thread_, err_thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    std::string transcript_;
    bool out_closed_ = false;
    bool die_with_parent_ = false;
};

}  // namespace test_support
