// The mosquitto fixture never leaves a broker running: not when a test
// leaves early (a failed ASSERT), not when the test process is killed.
#include "signal_wait.h"
#include "support/mosquitto.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace std::chrono_literals;
using signal_test::wait_until;

namespace {

// The process has ended (a zombie that its new parent has not reaped yet
// counts as ended).
bool ended(int pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

TEST(MosquittoFixture, ATestThatLeavesEarlyLeavesNoBroker)
{
    int pid = -1;
    [&] {
        test_support::MosquittoBroker broker;
        ASSERT_TRUE(broker.start()) << broker.log();
        pid = broker.pid();
        // A failed ASSERT returns from here, as this return does.
    }();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ended(pid));
}

TEST(MosquittoFixture, AKilledTestProcessLeavesNoBroker)
{
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t test_process = ::fork();
    ASSERT_GE(test_process, 0);
    if (test_process == 0) {
        // A test process that starts a broker and is then killed before any
        // destructor can run.
        ::close(channel[0]);
        test_support::MosquittoBroker broker;
        const std::string told = std::to_string(broker.start() ? broker.pid() : -1) + " " + broker.folder();
        [[maybe_unused]] const auto n = ::write(channel[1], told.data(), told.size());
        for (;;)
            ::pause();
    }
    ::close(channel[1]);
    // "<broker pid> <its folder>", which the killed process cannot remove.
    std::string told(4096, '\0');
    pollfd readable{channel[0], POLLIN, 0};
    const ssize_t got = ::poll(&readable, 1, 30000) == 1 ? ::read(channel[0], told.data(), told.size()) : 0;
    told.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    ::close(channel[0]);
    ::kill(test_process, SIGKILL);
    ::waitpid(test_process, nullptr, 0);
    const auto blank = told.find(' ');
    const int broker_pid = blank == std::string::npos ? -1 : std::atoi(told.substr(0, blank).c_str());
    if (blank != std::string::npos && told.size() > blank + 1) {
        std::error_code ec;
        std::filesystem::remove_all(told.substr(blank + 1), ec);
    }
    ASSERT_GT(broker_pid, 0) << "the broker did not start";

    const bool gone = wait_until([&] { return ended(broker_pid); }, 20s);
    if (!gone)
        ::kill(broker_pid, SIGKILL);  // leave nothing behind, whatever the outcome
    EXPECT_TRUE(gone) << "the broker outlived the killed test process";
}
