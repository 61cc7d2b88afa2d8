#pragma once
// The Deriv client against the scripted Deriv API: settings pointing at the
// peer, the shared balance signal recorded, and every log line kept (at
// debug level) so tests can look for the token in them.
#include "deriv_api_wapper_v2.h"
#include "global_value.h"
#include "platform/json.h"
#include "platform/logging.h"
#include "support/deriv_peer.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace deriv_test {

using deriv_api_wapper_v2::deriv_wapper;
using platform::Json;
using test_support::DerivPeer;

class DerivFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        peer.call(Json{{"cmd", "stream_ms"}, {"ms", 50}});
        global_value::state().update_balance_all_range.set([this](double value) {
            std::lock_guard lock(mutex_);
            balances_.push_back(value);
        });
        global_value::state().Deriv_option_loginid.set(std::nullopt);
    }

    void TearDown() override
    {
        if (client)
            client->close();
        client.reset();
        global_value::state().update_balance_all_range.set(nullptr);
    }

    // A client connected with the peer's good token.
    deriv_wapper& connected(const std::string& token = DerivPeer::kToken)
    {
        client = std::make_shared<deriv_wapper>("1089", token);
        const auto [ok, reason] = client->connect();
        EXPECT_TRUE(ok) << reason;
        return *client;
    }

    std::vector<double> balances()
    {
        std::lock_guard lock(mutex_);
        return balances_;
    }

    // The ids of the proposal streams the peer holds open.
    std::vector<std::string> open_streams()
    {
        std::vector<std::string> ids;
        const auto reply = peer.call(Json{{"cmd", "streams"}});
        if (reply && reply->contains("open"))
            for (const Json& s : (*reply)["open"])
                ids.push_back(s["id"].get<std::string>());
        return ids;
    }

    test_support::LogCapture log;
    test_support::TestEnv env;
    DerivPeer peer;
    std::shared_ptr<deriv_wapper> client;

private:
    std::mutex mutex_;
    std::vector<double> balances_;
};

}  // namespace deriv_test
