#pragma once
// A real mosquitto broker on a free loopback port, for the tests of the
// signal receiver. stop() and start() again keep the same port, so clients
// can be tested on their reconnect.
#include "support/child_process.h"

#include <string>

namespace test_support {

class MosquittoBroker {
public:
    MosquittoBroker();  // picks the port; call start()
    ~MosquittoBroker();
    bool start();
    void stop();
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    // Publishes with mosquitto_pub (QoS 1 so it is on the broker before we return).
    bool publish(const std::string& topic, const std::string& payload, int qos = 1) const;
    std::string log() const { return child_.transcript(); }

private:
    int port_;
    std::string dir_;
    ChildProcess child_;
};

}  // namespace test_support
