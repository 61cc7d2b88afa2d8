#pragma once
// A scripted peer written in Node under tests/peers/. Protocol on its stdio:
// it prints one JSON object per line; the first is {"event":"ready", ...ports};
// it takes one JSON command per line on stdin; a command with an "id" gets a
// line {"id": <same>, "reply": ...}; everything else it prints is an event
// ({"event": "...", ...}) that tests can wait for.
#include "platform/json.h"
#include "support/child_process.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class PeerProcess {
public:
    // script: a file name under tests/peers (e.g. "ws_peer.js").
    explicit PeerProcess(std::string script, std::vector<std::string> args = {},
                         std::vector<std::string> extra_env = {});
    ~PeerProcess();

    // Starts node and waits for the ready line; false (with the transcript in
    // error()) when it did not come in time.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void stop();
    const platform::Json& ready() const { return ready_; }
    // A port announced in the ready line (member name, default "port").
    int port(const std::string& name = "port") const;

    // Sends a command without waiting.
    void send(const platform::Json& command);
    // Sends a command with a fresh "id" and waits for its reply.
    std::optional<platform::Json> call(platform::Json command,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for an event line whose "event" equals name and that satisfies pred.
    std::optional<platform::Json> wait_event(
        const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20),
        const std::function<bool(const platform::Json&)>& pred = {});
    std::string error() const { return child_.transcript(); }

private:
    std::string script_;
    std::vector<std::string> args_, env_;
    ChildProcess child_;
    platform::Json ready_;
    long long next_id_ = 1;
};

// The folder of the Node peers (tests/peers in the source tree).
std::string peers_dir();

}  // namespace test_support
