#pragma once
// A Quotex connection object against the scripted broker (a real socket.io 2
// server), shared by the transport tests: short deadlines, the session frame
// of a browser login, and the observer's frames kept for event waits.
#include "platform/json.h"
#include "quotex_client/api.h"
#include "support/quotex_peer.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quotex_test {

using platform::Json;
using namespace std::chrono_literals;

inline const std::string kSession = "S3ss10n";
inline const std::string kFrame = R"(42["authorization",{"session":"S3ss10n","isDemo":1,"tournamentId":0}])";
inline const std::string kCookie = "referer=x; laravel_session=L4r4v3l";
inline const std::string kUserAgent = "Mozilla/5.0 (test)";

// Frames an observer saw, waited for by content.
class SeenFrames {
public:
    quotex_client::RawObserver observer()
    {
        return [this](const std::string& frame, bool binary) {
            {
                std::lock_guard lock(mutex_);
                frames_.emplace_back(frame, binary);
            }
            cv_.notify_all();
        };
    }
    bool wait(const std::string& frame, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            for (const auto& f : frames_)
                if (f.first == frame)
                    return true;
            return false;
        });
    }
    std::vector<std::pair<std::string, bool>> frames() const
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, bool>> frames_;
};

class QuotexConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("quotex/connect_timeout_seconds", "15");
        env.set("quotex/reply_timeout_seconds", "5");
    }

    quotex_client::ConnectOptions options(std::optional<std::string> ssid = kFrame)
    {
        quotex_client::ConnectOptions o;
        o.set_ssid = std::move(ssid);
        o.weboscket_cookie = kCookie;
        o.header = {{"Origin", "https://" + peer.host()}, {"User-Agent", kUserAgent}, {"Pragma", "no-cache"}};
        o.auto_logout = false;
        return o;
    }
    std::shared_ptr<quotex_client::quotex_client> make(quotex_client::ConnectOptions o)
    {
        auto api = quotex_client::quotex_client::create(peer.url(), {}, std::move(o));
        api->set_client_callback(seen.observer());
        return api;
    }
    std::shared_ptr<quotex_client::quotex_client> connected(int isDemo = 1)
    {
        auto api = make(options());
        const auto [ok, reason] = api->connect(isDemo);
        EXPECT_TRUE(ok) << reason.value_or("");
        return api;
    }

    test_support::TestEnv env;
    test_support::QuotexPeer peer;
    SeenFrames seen;
};

}  // namespace quotex_test
