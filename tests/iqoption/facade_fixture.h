#pragma once
// A facade connected to the scripted IQ Option broker, shared by the facade
// tests: short reply deadlines so that waits for lost replies end quickly.
#include "diroderorir/vo_vavive.h"
#include "iqoption/trade_entries.h"
#include "platform/json.h"
#include "support/iqoption_peer.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace facade_test {

using diroderorir::VO_Vavive;
using platform::Json;

inline constexpr const char* kEmail = "trader@example.test";
inline constexpr const char* kPassword = "S3cret-pw";

class Facade : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("iqoption/connect_timeout_seconds", "15");
        env.set("iqoption/reply_timeout_seconds", "2");
    }

    std::unique_ptr<VO_Vavive> make()
    {
        diroderorir::ConnectOptions options;
        options.auto_logout = false;
        return std::make_unique<VO_Vavive>(kEmail, kPassword, options);
    }
    // A facade that connected; the test fails when it did not.
    std::unique_ptr<VO_Vavive> connected()
    {
        auto facade = make();
        const auto [ok, reason] = facade->connect();
        EXPECT_TRUE(ok) << reason;
        return facade;
    }
    void rule(const std::string& when, const Json& frames, int delay_ms = 0)
    {
        peer.add_rule(when, frames, delay_ms);
    }
    // The body of the next frame with that key, parsed.
    Json frame(const std::string& key)
    {
        auto e = peer.wait_frame(key);
        if (!e)
            return nullptr;
        return Json::parse((*e)["text"].get<std::string>());
    }

    test_support::TestEnv env;
    test_support::IqOptionPeer peer;
};

}  // namespace facade_test
