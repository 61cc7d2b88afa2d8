#pragma once
// A real tinyproxy on a free loopback port, with basic authentication, for the
// proxy paths of the HTTP session and the WebSocket client. CONNECT is allowed
// to every port, so TLS peers on any free port can be reached through it.
#include "platform/http_session.h"
#include "support/child_process.h"

#include <chrono>
#include <string>

namespace test_support {

class Tinyproxy {
public:
    // An empty user turns authentication off. tinyproxy's configuration takes
    // no blanks in the user or the password.
    explicit Tinyproxy(std::string user = "proxyuser", std::string password = "Pr0xy-pass");
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    // Starts tinyproxy and waits until it accepts connections; false (see log())
    // when it did not start in time.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void stop();

    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // The proxy with its credentials, as the session and the WebSocket client take it.
    platform::ProxyConfig config() const;
    // The same proxy with a wrong password.
    platform::ProxyConfig config_with_wrong_password() const;

    // Waits for tinyproxy to log a request whose request line contains needle,
    // e.g. "CONNECT 127.0.0.1:4431" or "GET http://127.0.0.1:8080/x". A logged
    // request is matched once.
    bool wait_request(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything tinyproxy has logged.
    std::string log() const { return child_.transcript(); }

private:
    bool write_config();

    std::string user_, password_;
    int port_ = 0;
    std::string dir_;
    ChildProcess child_;
};

}  // namespace test_support
