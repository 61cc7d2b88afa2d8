#pragma once
// A real mosquitto for the receiver tests whose log the tests read while it
// runs: mosquitto buffers its log on a pipe, but writes and flushes every
// line of a log file. stop() and start() keep the port and the log file.
#include "support/child_process.h"
#include "support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace signal_test {

class LoggedBroker {
public:
    // allow_anonymous false: every connection is refused (return code 5).
    explicit LoggedBroker(bool allow_anonymous = true) : port_(test_support::free_port())
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pexaron-broker-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            dir_ = tmpl;
        std::ofstream conf(dir_ + "/mosquitto.conf");
        // "user root" only matters when the tests run as root: mosquitto then
        // keeps its user, so it can write the log file in this folder.
        conf << "listener " << port_ << " 127.0.0.1\n"
             << "allow_anonymous " << (allow_anonymous ? "true" : "false") << "\n"
             << "persistence false\n"
             << "user root\n"
             << "log_dest file " << dir_ << "/broker.log\n"
             << "log_type all\n"
             << "max_packet_size 4194304\n";
    }
    ~LoggedBroker()
    {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool start()
    {
        if (!child_.start({"mosquitto", "-c", dir_ + "/mosquitto.conf"}))
            return false;
        for (int i = 0; i < 400; ++i) {
            if (accepts())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    void stop() { child_.stop(); }
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    std::string log() const
    {
        std::ifstream f(dir_ + "/broker.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool publish(const std::string& topic, const std::string& payload, int qos = 1) const
    {
        const std::string file = dir_ + "/payload";
        {
            std::ofstream f(file, std::ios::binary);
            f << payload;
        }
        const std::string cmd = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " -q " +
                                std::to_string(qos) + " -t '" + topic + "' -f '" + file + "' >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

private:
    bool accepts() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    int port_;
    std::string dir_;
    test_support::ChildProcess child_;
};

}  // namespace signal_test
