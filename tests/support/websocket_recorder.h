#pragma once
// Test helpers around platform::WebSocketApp: a recorder of what its handlers
// see, with event waits, and a runner that drives run_forever on a thread of
// its own as the broker clients do.
#include "platform/websocket_app.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr std::chrono::milliseconds kWsWait = std::chrono::seconds(20);

struct WsEvent {
    WsEvent(std::string kind, std::string data = {}, bool binary = false, std::optional<int> code = {},
          std::optional<std::string> reason = {})
        : kind(std::move(kind)), data(std::move(data)), binary(binary), code(code), reason(std::move(reason))
    {
    }
    std::string kind;  // open, message, error, close
    std::string data;  // message data or error text
    bool binary;       // for a message; elsewhere a flag of the test's own
    std::optional<int> code;
    std::optional<std::string> reason;
};

// Records what the handlers see, in order; waits wake on each new record.
class WsRecorder {
public:
    void attach(platform::WebSocketApp& app)
    {
        app.on_open = [this](platform::WebSocketApp&) { add({"open"}); };
        app.on_message = [this](platform::WebSocketApp&, const std::string& data, bool binary) {
            add({"message", data, binary});
        };
        app.on_error = [this](platform::WebSocketApp&, const std::string& error) { add({"error", error}); };
        app.on_close = [this](platform::WebSocketApp&, std::optional<int> code, std::optional<std::string> reason) {
            add({"close", {}, false, code, reason});
        };
    }
    void add(WsEvent e)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }
    // The n-th (1-based) event that satisfies pred, waiting for it.
    std::optional<WsEvent> wait(const std::function<bool(const WsEvent&)>& pred, int n = 1,
                              std::chrono::milliseconds timeout = kWsWait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<WsEvent> found;
        cv_.wait_for(lock, timeout, [&] {
            int seen = 0;
            for (const WsEvent& e : events_) {
                if (pred(e) && ++seen == n) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<WsEvent> wait_kind(const std::string& kind, int n = 1)
    {
        return wait([&](const WsEvent& e) { return e.kind == kind; }, n);
    }
    std::optional<WsEvent> wait_text(const std::string& text)
    {
        return wait([&](const WsEvent& e) { return e.kind == "message" && e.data == text; });
    }
    std::vector<WsEvent> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const WsEvent& e : events())
            out.push_back(e.kind);
        return out;
    }
    int count(const std::string& kind) const
    {
        int n = 0;
        for (const WsEvent& e : events())
            n += e.kind == kind;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<WsEvent> events_;
};

// Runs a body (normally run_forever) on a thread of its own, as the broker
// clients do. The destructor closes a run still going, so a failed test
// cannot hang (a close on an idle object would stop its next run).
class WsRunner {
public:
    WsRunner(platform::WebSocketApp& app, std::function<bool()> body) : app_(app)
    {
        thread_ = std::thread([this, body = std::move(body)] {
            bool r = body();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                result_ = r;
            }
            cv_.notify_all();
        });
    }
    explicit WsRunner(platform::WebSocketApp& app) : WsRunner(app, [&app] { return app.run_forever(); }) {}
    WsRunner(platform::WebSocketApp& app, platform::WebSocketApp::Options options)
        : WsRunner(app, [&app, options] { return app.run_forever(options); })
    {
    }
    ~WsRunner()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!result_)
                app_.close();
        }
        thread_.join();
    }
    // The body's result once it returned; nullopt when it did not in time.
    std::optional<bool> wait(std::chrono::milliseconds timeout = kWsWait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return result_.has_value(); });
        return result_;
    }

private:
    platform::WebSocketApp& app_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<bool> result_;
};

}  // namespace test_support
