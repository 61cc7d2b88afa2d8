// The per-connection state every broker client builds on, and its registry:
// request ids per state from "1", a state found only while it lives, the
// start's outcome with the error first, and waits that end on a change or
// when the state is closed.
#include "platform/connection_registry.h"
#include "platform/connection_state.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using platform::ConnectionState;

TEST(ConnectionRegistry, FindsALiveStateAndForgetsItWhenItGoes)
{
    platform::ConnectionRegistry<ConnectionState> registry("test connection");
    auto a = registry.create(7, std::string("frame"));
    auto b = registry.create(9, std::nullopt);
    EXPECT_EQ(registry.find(7), a);
    EXPECT_EQ(registry.ids(), (std::vector<std::uint64_t>{7, 9}));
    EXPECT_EQ(registry.get_req_id(7), "1");
    EXPECT_EQ(registry.get_req_id(7), "2");
    EXPECT_EQ(registry.get_req_id(9), "1");
    EXPECT_EQ(a->SSID(), "frame");

    b.reset();
    EXPECT_EQ(registry.find(9), nullptr);
    EXPECT_EQ(registry.ids(), (std::vector<std::uint64_t>{7}));
    EXPECT_THROW(registry.get_req_id(9), std::out_of_range);

    EXPECT_TRUE(registry.remove(7));
    EXPECT_FALSE(registry.remove(7));
    EXPECT_EQ(registry.find(7), nullptr);
    EXPECT_EQ(a->get_req_id(), "3");  // the owner still holds it
}

TEST(ConnectionRegistry, AStateThatGoesLeavesItsSuccessorUnderTheSameId)
{
    platform::ConnectionRegistry<ConnectionState> registry("test connection");
    auto old_state = registry.create(5, std::nullopt);
    auto new_state = registry.create(5, std::nullopt);
    old_state.reset();
    EXPECT_EQ(registry.find(5), new_state);
}

TEST(ConnectionStateStart, TheErrorWinsThenTheFlagDecides)
{
    struct Case {
        const char* name;
        bool error;
        std::optional<int> flag;
        bool closed;
        ConnectionState::Start start;
    };
    const Case cases[] = {
        {"nothing yet", false, std::nullopt, false, ConnectionState::Start::TimedOut},
        {"open", false, 1, false, ConnectionState::Start::Open},
        {"closed flag", false, 0, false, ConnectionState::Start::Closed},
        {"closed by its owner", false, std::nullopt, true, ConnectionState::Start::Closed},
        {"open but closed by its owner", false, 1, true, ConnectionState::Start::Closed},
        {"error and closed", true, 0, false, ConnectionState::Start::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionState st(1, std::nullopt);
        if (c.error)
            st.set_error("refused: 403");
        if (c.flag)
            st.set_check_websocket_if_connect(*c.flag);
        if (c.closed)
            st.mark_closed();
        const auto [start, reason] = st.wait_started(10ms);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(reason, c.error ? std::optional<std::string>("refused: 403") : std::nullopt);
    }
}

TEST(ConnectionStateWait, EndsOnAChangeOrWhenClosed)
{
    platform::AuthorisedConnectionState st(1, 0, std::nullopt);
    auto confirmed = std::async(std::launch::async, [&] { return st.wait_for([&] { return st.check_auth_finish(); }, 600s); });
    st.set_authorized();
    EXPECT_TRUE(confirmed.get());
    EXPECT_EQ(st.check_websocket_if_connect(), 1);

    auto started = std::async(std::launch::async, [&] { return st.wait_started(600s).first; });
    EXPECT_EQ(started.get(), ConnectionState::Start::Open);

    auto never = std::async(std::launch::async, [&] { return st.wait_for([] { return false; }, 600s); });
    st.mark_closed();
    EXPECT_FALSE(never.get());
}

TEST(ConnectionStateWait, AlsoWakesTheOwnersWaiters)
{
    auto owner = std::make_shared<platform::Wakeup>();
    platform::AuthorisedConnectionState st(1, 1, std::nullopt, owner);
    auto seen = std::async(std::launch::async,
                           [&] { return owner->wait_for([&] { return st.real_balance().has_value(); }, 600s); });
    st.set_real_balance(12.5);
    EXPECT_TRUE(seen.get());
    EXPECT_EQ(st.account_mode_isDemo(), 1);
}

}  // namespace
