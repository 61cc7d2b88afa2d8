#pragma once
// A real mosquitto broker on a free loopback port, for the tests of the
// signal receiver. stop() and start() again keep the same port and the log,
// so clients can be tested on their reconnect. The broker logs to a file
// (mosquitto buffers a log on a pipe, but flushes every line of a file), so
// tests can read what it saw while it runs.
#include "support/child_process.h"

#include <string>

namespace test_support {

class MosquittoBroker {
public:
    // Picks the port; call start(). allow_anonymous false: every connection
    // is refused (return code 5).
    explicit MosquittoBroker(bool allow_anonymous = true);
    ~MosquittoBroker();
    bool start();
    void stop();
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    // Publishes with mosquitto_pub (QoS 1 so it is on the broker before we return).
    bool publish(const std::string& topic, const std::string& payload, int qos = 1) const;
    // Every line the broker has logged so far, then anything it printed
    // (a start-up failure comes before the log file is open).
    std::string log() const;

private:
    int port_;
    std::string dir_;
    ChildProcess child_;
};

}  // namespace test_support
