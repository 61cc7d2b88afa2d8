// Closing an IQ Option connection while its connect waits for the broker:
// whichever step the connect is at (socket open, authentication answer,
// profile, server time), close() ends it at once with a failure value, and
// the connection stays closed. Also through the facade and the login thread.
#include "DuraZavuzovi/login_thread.h"
#include "diroderorir/api.h"
#include "diroderorir/vo_vavive.h"
#include "login/login_fixture.h"
#include "support/iqoption_peer.h"
#include "support/loopback_port.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>

namespace {

using diroderorir::ConnectOptions;
using diroderorir::ConnectResult;
using diroderorir::DIRoderoRIR;
using platform::Json;
using test_support::IqOptionPeer;
using namespace std::chrono_literals;

constexpr const char* kEmail = "trader@example.test";
constexpr const char* kPassword = "S3cret-pw";
constexpr const char* kClosed = "Websocket connection closed.";
// Far beyond the wait for the connect's end below: a connect that only ends
// by its own deadline fails the test instead of passing slowly.
constexpr const char* kConnectDeadline = "60";
constexpr auto kPrompt = 5s;

ConnectOptions no_exit_logout()
{
    ConnectOptions o;
    o.auto_logout = false;
    return o;
}

// Runs connect() on its own thread.
std::future<ConnectResult> connect_async(const std::shared_ptr<DIRoderoRIR>& api)
{
    return std::async(std::launch::async, [api] { return api->connect(); });
}

// One step of the connect the broker leaves unanswered.
struct Step {
    const char* name;
    std::function<void(IqOptionPeer&)> silence;
    // Returns once the connect waits at (or is on its way into) that step.
    std::function<bool(IqOptionPeer&, DIRoderoRIR&)> reached;
};

void PrintTo(const Step& step, std::ostream* os) { *os << step.name; }

class CloseDuringConnect : public ::testing::TestWithParam<Step> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("iqoption/connect_timeout_seconds", kConnectDeadline);
    }

    test_support::TestEnv env;
    IqOptionPeer peer;
};

TEST_P(CloseDuringConnect, EndsTheConnectAtOnceAndStaysClosed)
{
    const Step& step = GetParam();
    step.silence(peer);
    auto api = DIRoderoRIR::create(peer.host(), kEmail, kPassword, no_exit_logout());
    auto connecting = connect_async(api);
    ASSERT_TRUE(step.reached(peer, *api)) << "the connect never reached the step";

    api->close();

    ASSERT_EQ(connecting.wait_for(kPrompt), std::future_status::ready) << "close() did not end the connect";
    const auto [ok, reason] = connecting.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, kClosed);
    EXPECT_TRUE(peer.wait_event("ws_close"));
    EXPECT_FALSE(api->websocket_alive());
    // The connect that gave up did not undo the close: a request neither
    // goes out nor brings the connection back.
    EXPECT_THROW(api->get_balances()(), diroderorir::SendError);
    EXPECT_EQ(peer.client_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CloseDuringConnect,
    ::testing::Values(
        Step{"Authentication", [](IqOptionPeer& p) { p.set_auth("silent"); },
             [](IqOptionPeer& p, DIRoderoRIR&) { return p.wait_event("authenticate").has_value(); }},
        Step{"Profile",
             [](IqOptionPeer& p) { p.set_profile(Json{{"user_id", 1001}, {"currency", "USD"}}, true); },
             [](IqOptionPeer& p, DIRoderoRIR&) { return p.wait_frame("get-profile").has_value(); }},
        Step{"ServerTime", [](IqOptionPeer& p) { p.set_timesync(0); },
             [](IqOptionPeer&, DIRoderoRIR& api) {
                 // The profile is in: next the connect waits for the time.
                 return api.profile.stored.wait_for([&] { return !api.profile.msg().is_null(); }, 20s);
             }}),
    [](const auto& info) { return std::string(info.param.name); });

// A broker host that takes the TCP connection and never says a word: the
// connect waits for the socket to open.
TEST(CloseDuringConnectOpen, EndsTheWaitForTheSocket)
{
    test_support::TestEnv env;
    IqOptionPeer peer;  // serves the log-out before the socket
    ASSERT_TRUE(peer.start()) << peer.error();
    peer.apply_settings(env);
    env.set("iqoption/connect_timeout_seconds", kConnectDeadline);
    test_support::LoopbackPort silent(test_support::LoopbackPort::Mode::Listening);
    ASSERT_NE(silent.port(), 0);

    ConnectOptions o = no_exit_logout();
    o.set_ssid = "a-session";  // no login: straight to the socket
    auto api = DIRoderoRIR::create("127.0.0.1:" + std::to_string(silent.port()), kEmail, kPassword, o);
    auto connecting = connect_async(api);
    pollfd pending{silent.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pending, 1, 20000), 1) << "the connect never opened its socket";

    api->close();

    ASSERT_EQ(connecting.wait_for(kPrompt), std::future_status::ready) << "close() did not end the connect";
    EXPECT_EQ(connecting.get(), (ConnectResult{false, std::string(kClosed)}));
    EXPECT_FALSE(api->websocket_alive());
}

TEST(CloseBeforeConnect, DoesNotStopALaterConnect)
{
    test_support::TestEnv env;
    IqOptionPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    peer.apply_settings(env);
    env.set("iqoption/connect_timeout_seconds", "15");
    auto api = DIRoderoRIR::create(peer.host(), kEmail, kPassword, no_exit_logout());
    api->close();
    const auto [ok, reason] = api->connect();
    EXPECT_TRUE(ok) << reason.value_or("");
    EXPECT_TRUE(api->websocket_alive());
    api->close();
}

TEST(CloseDuringConnectFacade, FacadeCloseEndsItsConnect)
{
    test_support::TestEnv env;
    IqOptionPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    peer.apply_settings(env);
    env.set("iqoption/connect_timeout_seconds", kConnectDeadline);
    peer.set_auth("silent");
    diroderorir::VO_Vavive facade(kEmail, kPassword, no_exit_logout());
    auto connecting = std::async(std::launch::async, [&] { return facade.connect(); });
    ASSERT_TRUE(peer.wait_event("authenticate"));

    facade.close();

    ASSERT_EQ(connecting.wait_for(kPrompt), std::future_status::ready) << "close() did not end the connect";
    const auto [ok, reason] = connecting.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, kClosed);
}

class LoginStop : public login_test::LoginFixture {};

TEST_F(LoginStop, StopEndsAnIqOptionLoginWaitingForTheBroker)
{
    env.env.set("iqoption/connect_timeout_seconds", kConnectDeadline);
    peer.set_auth("silent");
    DuraZavuzovi::Login_thread thread(kEmail, kPassword);
    QSignalSpy spy(&thread, &DuraZavuzovi::Login_thread::login_return);
    thread.start();
    ASSERT_TRUE(peer.wait_event("authenticate"));

    thread.stop();

    EXPECT_TRUE(thread.wait(static_cast<unsigned long>(std::chrono::milliseconds(kPrompt).count())))
        << "stop() did not end the login";
    thread.wait();  // never leave it running behind a failed check
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
}

}  // namespace
