// Closing an IQ Option connection ends at once the waits of requests in
// flight on it (a buy waiting for its answer), instead of leaving them to
// run to their deadline.
#include "facade_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using namespace facade_test;
using namespace std::chrono_literals;

class CloseEndsWaits : public Facade {};

TEST_F(CloseEndsWaits, ABuyWaitingForItsAnswer)
{
    auto facade = connected();
    // No answer comes to the buy, and its own deadline lies far beyond the test.
    auto buying = std::async(std::launch::async, [&] { return facade->buy(1, "EURUSD", "call", 1, 1h); });
    ASSERT_FALSE(frame("binary-options.open-option").is_null());

    facade->close();

    ASSERT_EQ(buying.wait_for(60s), std::future_status::ready) << "close() did not end the wait";
    EXPECT_EQ(buying.get(), std::nullopt);
}

TEST_F(CloseEndsWaits, AConnectAfterTheCloseWaitsAgain)
{
    auto facade = connected();
    facade->close();
    const auto [ok, reason] = facade->connect();
    ASSERT_TRUE(ok) << reason;
    rule("binary-options.open-option", Json::array({Json{{"name", "option"}, {"msg", Json{{"id", 4242}}}}}));
    const auto answer = facade->buy(1, "EURUSD", "call", 1, 20s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->first);
    EXPECT_EQ(answer->second, Json(4242));
}

}  // namespace
