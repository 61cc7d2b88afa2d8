/*
 * Runs tinyproxy as a child process with a configuration file in a temporary folder. The
 * constructor only makes the folder; start picks a port, writes the file and watches the child's
 * log for readiness, and wait_request reads that log later. The port is 0 until start has picked
 * one, so config is of use only after that.
 */
#include "support/tinyproxy.h"

#include "support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace test_support {

Tinyproxy::Tinyproxy(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password))
{
    // When mkdtemp fails, dir_ stays empty: start then returns false and the destructor has
    // nothing to remove.
    std::string tmpl = (std::filesystem::temp_directory_path() / "pexaron-tinyproxy-XXXXXX").string();
    if (mkdtemp(tmpl.data()))
        dir_ = tmpl;
}

Tinyproxy::~Tinyproxy()
{
    stop();
    if (!dir_.empty()) {
        // With an error code, a failed removal is not thrown out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool Tinyproxy::write_config()
{
    std::ofstream conf(dir_ + "/tinyproxy.conf", std::ios::trunc);
    // No ConnectPort line: CONNECT may reach every port. Logging goes to
    // stdout in the foreground, which is how readiness and requests are seen.
    conf << "Port " << port_ << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 60\n"
         << "MaxClients 64\n"
         << "LogLevel Info\n"
         << "Allow 127.0.0.1\n";
    if (!user_.empty())
        conf << "BasicAuth " << user_ << " " << password_ << "\n";
    // A stream that failed to open or write converts to false, which makes start give up.
    return static_cast<bool>(conf);
}

bool Tinyproxy::start(std::chrono::milliseconds timeout)
{
    if (dir_.empty())
        return false;
    // One deadline covers all the attempts: of 20 seconds, a first attempt that takes 5 leaves 15
    // for the next.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The free port is only free when it was picked; another process may take
    // it before tinyproxy binds, so a failed start tries a new port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = free_port();
        if (port_ <= 0 || !write_config())
            return false;
        // A child that cannot be launched ends the start at once, as another port would not help.
        if (!child_.start({"tinyproxy", "-d", "-c", dir_ + "/tinyproxy.conf"}, dir_))
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        auto line = child_.wait_line(
            [](const std::string& l) { return l.find("Accepting connections") != std::string::npos; }, left);
        if (line)
            return true;
        // Ends this child before the next round starts another on a new port.
        child_.stop();
    }
    return false;
}

void Tinyproxy::stop()
{
    child_.stop();
}

platform::ProxyConfig Tinyproxy::config() const
{
    platform::ProxyConfig c;
    c.host = host();
    c.port = port_;
    c.user = user_;
    c.password = password_;
    return c;
}

platform::ProxyConfig Tinyproxy::config_with_wrong_password() const
{
    platform::ProxyConfig c = config();
    // Adding a suffix makes the password differ from the real one, whatever that is.
    c.password = password_ + "-wrong";
    return c;
}

bool Tinyproxy::wait_request(const std::string& needle, std::chrono::milliseconds timeout)
{
    return child_
        .wait_line(
            [&](const std::string& l) {
                // Both parts must stand in the same log line, so a needle that turns up in another
                // kind of message does not count.
                return l.find("Request (file descriptor") != std::string::npos && l.find(needle) != std::string::npos;
            },
            timeout)
        .has_value();
}

}  // namespace test_support
