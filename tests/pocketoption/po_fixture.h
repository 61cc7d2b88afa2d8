#pragma once
// The Pocket Option client against the scripted broker: an isolated
// environment whose regional hosts and CA bundle point at the peer, short
// deadlines, the package-wide observer and wait reset around each test, and
// every log line kept so tests can look for secrets in them.
#include "platform/json.h"
#include "pocketoption_client/api.h"
#include "pocketoption_client/client_facade.h"
#include "pocketoption_client/global_value.h"
#include "pocketoption_client/ws/chanels/auth.h"
#include "support/log_capture.h"
#include "support/pocketoption_peer.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace po_test {

using namespace std::chrono_literals;
using platform::Json;
using pocketoption_client::PocketOption;

// A broker session text as the broker writes it, quotes inside.
inline const std::string kSession = R"(a:4:{s:10:"session_id";s:32:"5e3b";s:10:"ip_address";s:9:"127.0.0.1";})";
inline constexpr long long kUid = 4242;

// The authorization frame of the test account.
inline std::string auth_frame(int is_demo = 0, const std::string& session = kSession)
{
    return pocketoption_client::ws::chanels::authorization_frame(session, is_demo, kUid);
}

class PocketOptionFixture : public ::testing::Test {
protected:
    explicit PocketOptionFixture(std::vector<std::string> peer_args = {}) : peer(std::move(peer_args)) {}

    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("pocketoption/host", "127.0.0.1");
        env.set("pocketoption/auth_timeout_seconds", "10");
        env.set("pocketoption/reply_timeout_seconds", "10");
        pocketoption_client::global_value::set_wait_connect_sec(10);
        pocketoption_client::global_value::set_client_callback({});
        log = std::make_unique<test_support::LogCapture>();
    }

    void TearDown() override
    {
        log.reset();
        pocketoption_client::global_value::set_client_callback({});
        pocketoption_client::global_value::set_wait_connect_sec(2);
    }

    // A connection object on one endpoint, with the facade's headers.
    static std::shared_ptr<::pocketoption_client::pocketoption_client> connection(
        const std::string& url, const std::string& frame = auth_frame())
    {
        return ::pocketoption_client::pocketoption_client::create(url, ::pocketoption_client::default_session_header(),
                                                                  std::nullopt, frame);
    }

    // A facade on the peer's endpoint alone.
    std::unique_ptr<PocketOption> facade(const std::string& frame = auth_frame())
    {
        return std::make_unique<PocketOption>(frame, std::nullopt, true, peer.url(), 10);
    }

    // A facade connected (and on the demo account).
    std::unique_ptr<PocketOption> connected(const std::string& frame = auth_frame())
    {
        auto client = facade(frame);
        const auto [ok, reason] = client->connect();
        EXPECT_TRUE(ok) << reason;
        return client;
    }

    std::vector<std::string> log_lines_with(const std::string& text) const { return log->lines_with(text); }

    // Waits until the client has handled every frame the peer sent before
    // this call: a mark frame sent after them reached the package's
    // observer (frames are handled one at a time, in order). Replaces the
    // observer a test set.
    ::testing::AssertionResult handled_so_far(std::chrono::milliseconds timeout = 20s)
    {
        std::string mark = "mark-";
        for (unsigned n = ++marks_sent_; n > 0; n /= 26)
            mark += static_cast<char>('a' + n % 26);
        const std::string frame = "42[\"" + mark + "\"]";
        pocketoption_client::global_value::set_client_callback([this](const Json& raw) {
            if (!raw.is_string())
                return;
            std::lock_guard lock(marks_mutex_);
            marks_seen_.push_back(raw.get<std::string>());
            marks_cv_.notify_all();
        });
        if (peer.send_raw(frame) < 1)
            return ::testing::AssertionFailure() << "no client to send the mark to";
        std::unique_lock lock(marks_mutex_);
        if (!marks_cv_.wait_for(lock, timeout, [&] {
                return std::find(marks_seen_.begin(), marks_seen_.end(), frame) != marks_seen_.end();
            }))
            return ::testing::AssertionFailure() << "the client did not handle " << frame;
        return ::testing::AssertionSuccess();
    }

    test_support::TestEnv env;
    test_support::PocketOptionPeer peer;
    std::unique_ptr<test_support::LogCapture> log;

private:
    unsigned marks_sent_ = 0;
    std::mutex marks_mutex_;
    std::condition_variable marks_cv_;
    std::vector<std::string> marks_seen_;
};

// Nothing of an order stays on the connection once its trade is done with:
// no reply or claim on one, no known order, no order reply, refund, closed
// deal or result.
inline void expect_no_order_entries(const pocketoption_client::pocketoption_client& api)
{
    EXPECT_EQ(api.request_data.size(), 0u);
    EXPECT_EQ(api.request_data.expected_count(), 0u);
    EXPECT_EQ(api.known_orders(), 0u);
    EXPECT_EQ(api.buy_info.size(), 0u);
    EXPECT_EQ(api.check_win_refund_data.size(), 0u);
    EXPECT_EQ(api.check_win_close_data.size(), 0u);
    EXPECT_EQ(api.deal_results.size(), 0u);
}

}  // namespace po_test
