#pragma once
// A real mosquitto broker on a free loopback port, for the tests of the
// signal receiver. stop() and start() again keep the same port and the log,
// so clients can be tested on their reconnect. The broker logs to a file
// (mosquitto buffers a log on a pipe, but flushes every line of a file), so
// tests can read what it saw while it runs.
//
// The broker never outlives its test: the destructor kills it, and it gets
// SIGKILL when the thread that started it ends, so a test process that is
// killed or crashes leaves no broker behind. Start it on the test's thread.
#include "support/child_process.h"
#include "support/test_ca.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct MosquittoOptions {
    // false: a client without a known user name and password is refused
    // (return code 5).
    bool allow_anonymous = true;
    // Serve TLS with this certificate (e.g. TestCa::instance().server())
    // instead of plain TCP.
    std::optional<CertPair> tls;
    // User names and passwords the broker knows (a password file).
    std::vector<std::pair<std::string, std::string>> users;
    // Keep sessions, their queued messages and retained messages across
    // stop() and start().
    bool persistence = false;
};

class MosquittoBroker {
public:
    // Picks a port; call start(). allow_anonymous false: every connection
    // is refused (return code 5).
    explicit MosquittoBroker(bool allow_anonymous = true);
    explicit MosquittoBroker(MosquittoOptions options);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker and returns once it listens. Until the first start
    // succeeds the port may change (a port another process took is given
    // up), so read port() after start().
    bool start();
    void stop();
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    // The broker's process id while it runs, else -1.
    int pid() const { return child_.pid(); }
    // The folder of its configuration, log and data (removed by the destructor).
    const std::string& folder() const { return dir_; }
    // Publishes with mosquitto_pub (QoS 1 so it is on the broker before we
    // return), over TLS and with the first user's name and password when the
    // broker asks for them.
    bool publish(const std::string& topic, const std::string& payload, int qos = 1, bool retain = false) const;
    // Every line the broker has logged so far, then anything it printed
    // (a start-up failure comes before the log file is open).
    std::string log() const;

private:
    enum class Start { Running, PortTaken, Failed };
    Start start_once(std::chrono::steady_clock::time_point deadline);
    void write_config() const;
    // The broker's log file from byte `from` on.
    std::string log_file_text(std::size_t from = 0) const;

    MosquittoOptions options_;
    int port_;
    bool started_once_ = false;
    std::string dir_;
    ChildProcess child_;
};

}  // namespace test_support
