#pragma once
// An Olymp Trade facade against the scripted broker, shared by the facade
// tests: a session the broker knows, short answer deadlines so that waits
// for lost answers end quickly.
#include "olymptrade_client/api.h"
#include "olymptrade_client/client_facade.h"
#include "platform/json.h"
#include "support/olymptrade_peer.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace olymptrade_test {

using olymptrade_client::Olymptrade;
using platform::Json;
using namespace std::chrono_literals;

inline constexpr const char* kEmail = "trader@example.test";
inline constexpr const char* kPassword = "S3cret-pw";

// A facade of the test's account (not connected), on the session `ssid`.
inline std::unique_ptr<Olymptrade> make_facade(std::optional<std::string> ssid)
{
    olymptrade_client::FacadeOptions options;
    options.set_ssid = std::move(ssid);
    options.auto_logout = false;
    return std::make_unique<Olymptrade>(kEmail, kPassword, options);
}

class OlymptradeFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("olymptrade/connect_timeout_seconds", "15");
        env.set("olymptrade/reply_timeout_seconds", "5");
        session = peer.add_session();
    }

    std::unique_ptr<Olymptrade> make(std::optional<std::string> ssid) { return make_facade(std::move(ssid)); }
    // A facade that connected; the test fails when it did not.
    std::unique_ptr<Olymptrade> connected()
    {
        auto facade = make(session);
        const auto [ok, reason] = facade->connect();
        EXPECT_TRUE(ok) << reason;
        return facade;
    }
    // The next frame carrying event e, parsed.
    Json frame(int e)
    {
        auto f = peer.wait_frame(e);
        return f ? Json::parse((*f)["text"].get<std::string>()) : Json(nullptr);
    }
    std::string frame_text(int e)
    {
        auto f = peer.wait_frame(e);
        return f ? (*f)["text"].get<std::string>() : std::string();
    }
    void desk(Json outcomes)
    {
        peer.call(Json{{"cmd", "desk"}, {"on", true}});
        peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", std::move(outcomes)}});
    }

    test_support::TestEnv env;
    test_support::OlymptradePeer peer;
    std::string session;
};

// How many entries a connection's reply tables hold that belong to a
// request or a deal, all told: answers filed under a request id (in raw_e98
// every text key), closed deals, and the requests and deals still awaited.
inline std::size_t left_behind(const olymptrade_client::Connection& api)
{
    const std::size_t text_keys = api.raw_e98.read([](const std::map<Json, Json>& m) {
        return std::size_t(std::count_if(m.begin(), m.end(), [](const auto& kv) { return kv.first.is_string(); }));
    });
    return text_keys + api.buy_data.size() + api.check_win_end.size() + api.server_timestamp.size() +
           api.sub_uid.size() + api.requests.size() + api.deals.size();
}

}  // namespace olymptrade_test
