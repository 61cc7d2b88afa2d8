#pragma once
// What every broker's scripted peer wrapper offers over its Node process:
// start, the transcript, the port, commands with their replies read as a
// count or a list, the desk's outcomes and close, events and HTTPS requests.
#include "platform/json.h"
#include "support/peer_process.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ScriptedPeer {
public:
    // script: a file name under tests/peers; args: extra arguments for it.
    explicit ScriptedPeer(std::string script, std::vector<std::string> args = {})
        : peer_(std::move(script), std::move(args))
    {
    }

    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30)) { return peer_.start(timeout); }
    void stop() { peer_.stop(); }
    std::string error() const { return peer_.error(); }
    int port() const { return peer_.port(); }
    PeerProcess& process() { return peer_; }
    const PeerProcess& process() const { return peer_; }

    // Sends a command and waits for its reply (nullopt on time-out).
    std::optional<platform::Json> call(platform::Json command) { return peer_.call(std::move(command)); }
    // The integer under `key` of a command's reply; -1 when there is none.
    int count(platform::Json command, const char* key)
    {
        const auto reply = call(std::move(command));
        if (!reply || !reply->is_object() || !reply->contains(key) || !(*reply)[key].is_number_integer())
            return -1;
        return (*reply)[key].get<int>();
    }
    // The list under `key` of a command's reply; empty when there is none.
    std::vector<platform::Json> list(platform::Json command, const char* key)
    {
        std::vector<platform::Json> out;
        const auto reply = call(std::move(command));
        if (reply && reply->is_object() && reply->contains(key) && (*reply)[key].is_array())
            for (const platform::Json& item : (*reply)[key])
                out.push_back(item);
        return out;
    }

    // The desk: the outcomes of the next orders, in order; closing every held one.
    void outcomes(const platform::Json& list) { call(platform::Json{{"cmd", "desk_outcomes"}, {"outcomes", list}}); }
    int desk_close(double pnl) { return count(platform::Json{{"cmd", "desk_close"}, {"pnl", pnl}}, "closed"); }

    std::optional<platform::Json> wait_event(const std::string& name,
                                             const std::function<bool(const platform::Json&)>& pred = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return peer_.wait_event(name, timeout, pred);
    }
    // The id of the next order the desk took (an "order" event with an
    // order id); null when none came in time.
    platform::Json placed_order_id()
    {
        const auto order = wait_event("order", [](const platform::Json& e) { return !e["order_id"].is_null(); });
        return order ? (*order)["order_id"] : platform::Json();
    }
    // The next HTTPS request to path (event "http") that satisfies pred.
    std::optional<platform::Json> wait_http(const std::string& path,
                                            const std::function<bool(const platform::Json&)>& pred = {},
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return peer_.wait_event("http", timeout,
                                [&](const platform::Json& e) { return e.value("path", "") == path && (!pred || pred(e)); });
    }
    // The next "request" event whose `field` equals `value` and that satisfies pred.
    std::optional<platform::Json> wait_request_where(const char* field, const std::string& value,
                                                     const std::function<bool(const platform::Json&)>& pred,
                                                     std::chrono::milliseconds timeout)
    {
        return peer_.wait_event("request", timeout, [&](const platform::Json& e) {
            return e.value(field, "") == value && (!pred || pred(e));
        });
    }

private:
    PeerProcess peer_;
};

}  // namespace test_support
