// The IQ Option connection against the scripted broker over TLS: login,
// reuse of a session, refusals, two-factor verification, drop and automatic
// re-authentication, close, reconnect after a failed send, proxy, untrusted
// certificate and the logout at exit, within the exit hook's deadline, and
// the bound of the log-out at close.
#include "diroderorir/api.h"
#include "diroderorir/global_value.h"
#include "diroderorir/vo_vavive.h"
#include "diroderorir/ws/client.h"
#include "platform/errors.h"
#include "platform/exit_hooks.h"
#include "platform/pytext.h"
#include "support/iqoption_peer.h"
#include "support/log_capture.h"
#include "support/network_failure.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/tinyproxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <ostream>
#include <thread>

namespace {

using diroderorir::ConnectOptions;
using diroderorir::DIRoderoRIR;
using platform::Json;
using test_support::IqOptionPeer;
using namespace std::chrono_literals;

constexpr const char* kEmail = "trader@example.test";
constexpr const char* kPassword = "S3cret-pw";

class Connection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("iqoption/connect_timeout_seconds", "15");
    }

    std::shared_ptr<DIRoderoRIR> make(ConnectOptions options = {})
    {
        return DIRoderoRIR::create(peer.host(), kEmail, kPassword, std::move(options));
    }
    static ConnectOptions no_exit_logout()
    {
        ConnectOptions o;
        o.auto_logout = false;
        return o;
    }
    // The frame as the broker received it.
    std::string frame_text(const std::string& key, const std::function<bool(const Json&)>& pred = {})
    {
        auto e = peer.wait_frame(key, pred);
        return e ? (*e)["text"].get<std::string>() : std::string("<no frame " + key + ">");
    }

    test_support::TestEnv env;
    IqOptionPeer peer;
};

TEST_F(Connection, LoginAuthenticatesAsksProfileAndBalancesAndWaitsForTheServerTime)
{
    auto api = make(no_exit_logout());
    const auto [ok, reason] = api->connect();
    ASSERT_TRUE(ok) << reason.value_or("");
    EXPECT_FALSE(reason);

    auto login = peer.wait_event("login");
    ASSERT_TRUE(login);
    const std::string ssid = (*login)["ssid"];
    EXPECT_EQ(api->state()->SSID(), ssid);
    EXPECT_EQ(api->session.cookie("ssid"), ssid);
    auto form = peer.wait_http("/api/v2/login");
    ASSERT_TRUE(form);
    EXPECT_EQ((*form)["form"], (Json{{"identifier", kEmail}, {"password", kPassword}}));

    EXPECT_EQ(frame_text("authenticate"),
              "{\"name\": \"authenticate\", \"msg\": {\"ssid\": \"" + ssid + "\", \"protocol\": 3}, \"request_id\": \"1\"}");
    EXPECT_EQ(frame_text("get-profile"),
              "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"get-profile\", \"version\": \"1.0\", \"body\": {}}, "
              "\"request_id\": \"\"}");
    EXPECT_EQ(frame_text("get-balances"),
              "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"get-balances\", \"version\": \"1.0\"}, "
              "\"request_id\": \"\"}");
    EXPECT_EQ(api->balance_id(), 22);
    EXPECT_EQ(api->profile.msg()["user_id"], 1001);
    EXPECT_TRUE(api->timesync.try_server_timestamp());
    EXPECT_TRUE(api->websocket_alive());
    ASSERT_TRUE(api->object_id());
    EXPECT_EQ(diroderorir::global_value::find(*api->object_id()), api->state());
}

TEST_F(Connection, ReusedSessionNeedsNoLogin)
{
    auto first = make(no_exit_logout());
    ASSERT_TRUE(first->connect().first);
    const std::string ssid = *first->state()->SSID();
    ASSERT_TRUE(peer.wait_event("login"));

    ConnectOptions o = no_exit_logout();
    o.set_ssid = ssid;
    auto second = make(o);
    const auto [ok, reason] = second->connect();
    ASSERT_TRUE(ok) << reason.value_or("");
    EXPECT_EQ(second->state()->SSID(), ssid);
    auto auth = peer.wait_event("authenticate", [&](const Json& e) { return e["client"] != 1; });
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["ssid"], ssid);
    EXPECT_EQ((*auth)["accepted"], true);
    EXPECT_FALSE(peer.wait_event("login", {}, 1s));
}

TEST_F(Connection, RefusedReuseLogsInOnAFreshSocketAndClosesTheRefusedOne)
{
    ConnectOptions o = no_exit_logout();
    o.set_ssid = "stale-session";
    auto api = make(o);
    const auto [ok, reason] = api->connect();
    ASSERT_TRUE(ok) << reason.value_or("");

    auto refused = peer.wait_event("authenticate", [](const Json& e) { return e["accepted"] == false; });
    ASSERT_TRUE(refused);
    auto login = peer.wait_event("login");
    ASSERT_TRUE(login);
    EXPECT_EQ(api->state()->SSID(), (*login)["ssid"].get<std::string>());
    auto accepted = peer.wait_event("authenticate", [](const Json& e) { return e["accepted"] == true; });
    ASSERT_TRUE(accepted);
    EXPECT_NE((*accepted)["client"], (*refused)["client"]);
    // The refused socket does not stay open beside the new one.
    EXPECT_TRUE(peer.wait_event("ws_close", [&](const Json& e) { return e["client"] == (*refused)["client"]; }));
    EXPECT_EQ(peer.client_count(), 1);
}

TEST_F(Connection, RefusedLoginIsAFailureWithTheReplyBody)
{
    peer.login_refuse(401, Json{{"code", "invalid_credentials"}});
    auto api = make(no_exit_logout());
    const auto [ok, reason] = api->connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "{\"code\":\"invalid_credentials\"}");
    EXPECT_FALSE(peer.wait_event("authenticate", {}, 500ms));
    EXPECT_TRUE(peer.wait_event("ws_close"));
    EXPECT_FALSE(api->websocket_alive());
}

TEST_F(Connection, LoginWithoutSessionCookieFailsAndSwitchesReconnectionOff)
{
    peer.login_no_cookie(Json{{"code", "unknown"}});
    auto api = make(no_exit_logout());
    const auto [ok, reason] = api->connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "{\"code\":\"unknown\"}");
    EXPECT_FALSE(api->state()->auto_reconnect());
    EXPECT_TRUE(peer.wait_event("ws_close"));
}

TEST_F(Connection, RefusedAuthenticationIsAFailedConnect)
{
    peer.set_auth("refuse");
    auto api = make(no_exit_logout());
    const auto [ok, reason] = api->connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "Authentication refused by the broker.");
    EXPECT_TRUE(peer.wait_event("ws_close"));
    EXPECT_EQ(api->state()->check_websocket_if_connect(), 0);
}

// Each step of the connect waits by the same deadline, so the one a test
// lets run out must also leave the steps before it time for the WebSocket's
// TLS handshake and the login on a loaded machine: these two keep the
// fixture's deadline rather than a short one of their own.
TEST_F(Connection, ASilentBrokerEndsTheConnectByItsDeadline)
{
    peer.set_auth("silent");
    auto api = make(no_exit_logout());
    const auto [ok, reason] = api->connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "No reply from the broker to the authentication.");
}

TEST_F(Connection, ALostServerTimeEndsTheConnectByItsDeadline)
{
    peer.set_timesync(0);
    auto api = make(no_exit_logout());
    const auto [ok, reason] = api->connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "No server time from the broker.");
}

TEST_F(Connection, TwoFactorVerificationThenLoginWithItsToken)
{
    peer.login_twofa("654321");
    auto first = make(no_exit_logout());
    const auto [ok, reason] = first->connect();
    EXPECT_FALSE(ok);
    auto body = platform::parse_json(reason.value_or(""));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["code"], "verify");
    const std::string pending = (*body)["token"];

    const auto verify = first->TWO_FA()(pending, std::string("sms"), std::string("654321"));
    EXPECT_EQ(verify.status_code, 200);
    auto verified = verify.json();
    ASSERT_TRUE(verified);
    auto request = peer.wait_http("/api/v2/verify/2fa");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["body"], "{\"method\": \"sms\", \"token\": \"" + pending + "\", \"code\": \"654321\"}");
    EXPECT_EQ((*request)["headers"]["content-type"], "application/json");

    ConnectOptions o = no_exit_logout();
    o._2FA_TOKEN = (*verified)["token"].get<std::string>();
    auto second = make(o);
    const auto [ok2, reason2] = second->connect();
    ASSERT_TRUE(ok2) << reason2.value_or("");
    auto login = peer.wait_event("login", [](const Json& e) { return e["mode"] == "accept"; });
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["token"], *o._2FA_TOKEN);
}

TEST_F(Connection, DropIsFollowedByReloginAndAuthenticationWhileSendersWait)
{
    auto api = make(no_exit_logout());
    ASSERT_TRUE(api->connect().first);
    const auto id = api->object_id();
    ASSERT_TRUE(peer.wait_event("ws_connection"));

    peer.login_accept(std::string("relogin-1"), false, 800);
    ASSERT_EQ(peer.drop_clients(), 1);
    const auto relogin_ua = [](const Json& e) {
        return e["headers"].value("user-agent", "") == diroderorir::ws::kReloginUserAgent;
    };
    auto relogin = peer.wait_http("/api/v2/login", relogin_ua);
    ASSERT_TRUE(relogin);
    EXPECT_EQ((*relogin)["form"], (Json{{"identifier", kEmail}, {"password", kPassword}}));

    // The re-login reply is held back: a sender now waits for the new socket.
    std::thread sender([&] {
        api->send_websocket_request("sendMessage", Json{{"name", "during-reauth"}}, "");
    });
    auto auth = peer.wait_frame("authenticate", [](const Json& e) { return e["client"] == 2; });
    auto during = peer.wait_frame("during-reauth");
    sender.join();
    ASSERT_TRUE(auth && during);
    EXPECT_EQ((*auth)["text"], "{\"name\": \"authenticate\", \"msg\": {\"ssid\": \"relogin-1\", \"protocol\": 3}}");
    EXPECT_EQ((*during)["client"], (*auth)["client"]);
    EXPECT_LT((*auth)["t_us"].get<long long>(), (*during)["t_us"].get<long long>());
    EXPECT_EQ(api->object_id(), id);
    EXPECT_EQ(api->state()->SSID(), "relogin-1");
    EXPECT_EQ(api->state()->happen_close(), false);
    // The first re-login had no earlier re-login session to log out.
    EXPECT_FALSE(peer.wait_http("/api/v1.0/logout", relogin_ua, 300ms));

    // The second drop logs the first re-login's session out first.
    peer.login_accept(std::string("relogin-2"));
    ASSERT_EQ(peer.drop_clients(), 1);
    auto logout = peer.wait_http("/api/v1.0/logout", relogin_ua);
    ASSERT_TRUE(logout);
    EXPECT_EQ((*logout)["cookies"]["ssid"], "relogin-1");
    EXPECT_EQ(frame_text("authenticate", [](const Json& e) { return e["client"] == 3; }),
              "{\"name\": \"authenticate\", \"msg\": {\"ssid\": \"relogin-2\", \"protocol\": 3}}");
    EXPECT_EQ(api->object_id(), id);
}

TEST_F(Connection, RefusedReloginLeavesTheLockFreeAndEndsReconnection)
{
    auto api = make(no_exit_logout());
    ASSERT_TRUE(api->connect().first);
    peer.login_no_cookie();
    ASSERT_EQ(peer.drop_clients(), 1);
    ASSERT_TRUE(peer.wait_event("login", [](const Json& e) { return e["mode"] == "no_cookie"; }));
    auto st = api->state();
    ASSERT_TRUE(st->wait_connect_flag(1, 10s));
    // The socket is open but has no session; senders are not held up.
    api->send_websocket_request("sendMessage", Json{{"name", "after-refusal"}}, "");
    EXPECT_TRUE(peer.wait_frame("after-refusal"));
    EXPECT_FALSE(st->auto_reconnect());
    ASSERT_EQ(peer.close_clients(), 1);
    ASSERT_TRUE(st->wait_connect_flag(0, 10s));
    EXPECT_FALSE(peer.wait_event("ws_connection", [](const Json& e) { return e["client"] > 2; }, 1s));
}

TEST_F(Connection, AReloginWithoutReplyIsTriedAgainAfterAPause)
{
    auto api = make(no_exit_logout());
    ASSERT_TRUE(api->connect().first);
    env.set("iqoption/auth_host", "127.0.0.1:9");  // the login host is gone for a while
    ASSERT_EQ(peer.drop_clients(), 1);
    // The reopened socket is dropped again rather than left without a session.
    ASSERT_TRUE(peer.wait_event("ws_close", [](const Json& e) { return e["client"] == 2; }));
    env.set("iqoption/auth_host", QString::fromStdString(peer.host()));
    auto auth = peer.wait_frame("authenticate", [](const Json& e) { return e["client"] > 2; }, 30s);
    ASSERT_TRUE(auth);
    EXPECT_EQ(peer.client_count(), 1);
    api->send_websocket_request("sendMessage", Json{{"name", "after-relogin"}}, "");
    auto after = peer.wait_frame("after-relogin");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["client"], (*auth)["client"]);
}

TEST_F(Connection, CloseReallyCloses)
{
    auto api = make(no_exit_logout());
    ASSERT_TRUE(api->connect().first);
    ASSERT_TRUE(peer.wait_event("ws_connection"));
    ASSERT_TRUE(peer.wait_event("login"));
    std::atomic<int> seen{0};
    api->set_client_callback([&](const Json&) { ++seen; });
    api->close();
    EXPECT_TRUE(peer.wait_event("ws_close"));
    EXPECT_FALSE(api->websocket_alive());
    EXPECT_EQ(api->state()->check_websocket_if_connect(), 0);
    // A late request (an old trade's query) does not bring the connection back.
    EXPECT_THROW(api->get_balances()(), diroderorir::SendError);
    EXPECT_FALSE(peer.wait_event("ws_connection", {}, 1500ms));
    EXPECT_FALSE(peer.wait_event("login", {}, 100ms));
    EXPECT_EQ(seen.load(), 0);
    ASSERT_TRUE(api->object_id());
    EXPECT_FALSE(diroderorir::global_value::find(*api->object_id()));
}

TEST_F(Connection, AFailedSendReconnectsAndKeepsBalanceObserverAndSubscriptions)
{
    auto api = make(no_exit_logout());
    ASSERT_TRUE(api->connect().first);
    auto old_state = api->state();
    const auto old_id = *api->object_id();
    old_state->set_balance_id(11);  // the trader switched to REAL
    platform::ReplySlot<Json> observed;
    api->set_client_callback([&](const Json& m) {
        if (m.is_object() && m.value("name", "") == "probe-push")
            observed.set(m);
    });
    api->subscribe()(1, 60);
    ASSERT_TRUE(peer.wait_frame("candle-generated"));

    old_state->set_auto_reconnect(false);
    ASSERT_EQ(peer.drop_clients(), 1);
    ASSERT_TRUE(old_state->wait_connect_flag(0, 10s));

    api->send_websocket_request("sendMessage", Json{{"name", "probe"}}, "77");
    auto probe = peer.wait_frame("probe");
    ASSERT_TRUE(probe);
    EXPECT_FALSE(peer.wait_frame("probe", {}, 300ms));
    ASSERT_TRUE(api->object_id());
    EXPECT_NE(*api->object_id(), old_id);
    EXPECT_FALSE(diroderorir::global_value::find(old_id));
    EXPECT_EQ(api->balance_id(), 11);
    auto replayed = peer.wait_frame("candle-generated");
    ASSERT_TRUE(replayed);
    EXPECT_EQ((*replayed)["client"], (*probe)["client"]);
    // Request ids go on counting: the new session's authentication is not "1".
    auto auth = peer.wait_frame("authenticate", [&](const Json& e) { return e["client"] == (*probe)["client"]; });
    ASSERT_TRUE(auth);
    EXPECT_NE((*auth)["request_id"], "1");
    peer.push(Json{{"name", "probe-push"}, {"msg", 1}});
    EXPECT_TRUE(observed.wait_for(10s));
}

TEST_F(Connection, HeartbeatsAreAnsweredAndBadFramesDoNotHurt)
{
    auto api = make(no_exit_logout());
    ASSERT_TRUE(api->connect().first);
    EXPECT_EQ(peer.push_text("not json at all"), 1);
    EXPECT_EQ(peer.push_heartbeat(1700000000123LL), 1);
    auto answer = peer.wait_event("heartbeat_answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["heartbeatTime"], 1700000000123LL);
    EXPECT_TRUE((*answer)["userTime"].is_number_integer());
    EXPECT_TRUE(api->websocket_alive());
}

TEST_F(Connection, CloseFromTheBrokerWithAndWithoutReasonIsADropToo)
{
    auto api = make(no_exit_logout());
    ASSERT_TRUE(api->connect().first);
    ASSERT_EQ(peer.close_clients(4000, "bye"), 1);
    EXPECT_TRUE(peer.wait_frame("authenticate", [](const Json& e) { return e["client"] == 2; }));
    ASSERT_EQ(peer.close_clients(), 1);
    EXPECT_TRUE(peer.wait_frame("authenticate", [](const Json& e) { return e["client"] == 3; }));
}

TEST_F(Connection, RerunsThatCannotOpenKeepTryingWithoutDeadlock)
{
    auto api = make(no_exit_logout());
    ASSERT_TRUE(api->connect().first);
    peer.refuse_handshakes(503, 2);
    ASSERT_EQ(peer.drop_clients(), 1);
    ASSERT_TRUE(peer.wait_event("refused"));
    ASSERT_TRUE(peer.wait_event("refused"));
    EXPECT_TRUE(peer.wait_frame("authenticate", [](const Json& e) { return e["client"] == 2; }, 30s));
    api->send_websocket_request("sendMessage", Json{{"name", "after-reruns"}}, "");
    EXPECT_TRUE(peer.wait_frame("after-reruns"));
}

TEST_F(Connection, ProxyWithBasicAuthCarriesLoginSocketAndRelogin)
{
    test_support::Tinyproxy proxy;
    ASSERT_TRUE(proxy.start()) << proxy.log();
    ConnectOptions o = no_exit_logout();
    o.http_proxy_host = proxy.host();
    o.http_proxy_port = proxy.port();
    o.http_proxy_auth = std::make_pair(proxy.user(), proxy.password());
    auto api = make(o);
    const auto [ok, reason] = api->connect();
    ASSERT_TRUE(ok) << reason.value_or("") << proxy.log();
    const std::string needle = "CONNECT " + peer.host();
    ASSERT_TRUE(proxy.wait_request(needle));

    const auto count = [&] {
        const std::string log = proxy.log();
        int n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    };
    const int before = count();
    peer.login_accept(std::string("via-proxy"));
    ASSERT_EQ(peer.drop_clients(), 1);
    ASSERT_TRUE(peer.wait_frame("authenticate", [](const Json& e) { return e["client"] == 2; }));
    // The rerun and the re-login both went through the proxy again.
    EXPECT_GE(count(), before + 2);
}

TEST_F(Connection, ProxyWithAWrongPasswordFails)
{
    test_support::Tinyproxy proxy;
    ASSERT_TRUE(proxy.start()) << proxy.log();
    const auto wrong = proxy.config_with_wrong_password();
    ConnectOptions o = no_exit_logout();
    o.http_proxy_host = wrong.host;
    o.http_proxy_port = wrong.port;
    o.http_proxy_auth = std::make_pair(wrong.user, wrong.password);
    auto api = make(o);
    const auto [ok, reason] = api->connect();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(peer.wait_event("ws_connection", {}, 500ms));
}

TEST(ConnectionCertificate, UntrustedCertificateIsRefused)
{
    test_support::TestEnv env;
    const auto& untrusted = test_support::TestCa::instance().untrusted();
    IqOptionPeer peer({"--cert", untrusted.cert, "--key", untrusted.key});
    ASSERT_TRUE(peer.start()) << peer.error();
    peer.apply_settings(env);
    ConnectOptions o;
    o.auto_logout = false;
    auto api = DIRoderoRIR::create(peer.host(), kEmail, kPassword, o);
    const auto [ok, reason] = api->connect();
    EXPECT_FALSE(ok);
    EXPECT_NE(reason.value_or("").find("certificate"), std::string::npos) << reason.value_or("");
    EXPECT_FALSE(peer.wait_event("ws_connection", {}, 300ms));
    EXPECT_FALSE(peer.wait_event("login", {}, 300ms));
    EXPECT_THROW(api->login()(kEmail, kPassword), platform::NetworkError);
}

TEST_F(Connection, ExitLogoutHoldsOneEntryPerConnectionAndCarriesItsSession)
{
    auto& hooks = platform::ExitHooks::instance();
    const std::size_t before = hooks.size();
    {
        auto api = make();  // auto_logout on
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(api->connect().first);
        EXPECT_EQ(hooks.size(), before + 1);
        // Closed first, so that no receive thread holds the object when it goes.
        api->close();
    }
    EXPECT_EQ(hooks.size(), before);

    auto api = make();
    ASSERT_TRUE(api->connect().first);
    const std::string ssid = *api->state()->SSID();
    hooks.run_all(5s);
    EXPECT_TRUE(peer.wait_http("/api/v1.0/logout",
                               [&](const Json& e) { return e["cookies"].value("ssid", "") == ssid; }));
}

// At the program's end the connection's close and log-out end by the
// deadline the exit hook hands them, though the close would wait an hour for
// a receive thread that does not end: with no time left, the close waits no
// longer and no log-out is sent, so the hook returns rather than being left
// running while the process ends.
TEST_F(Connection, TheExitCloseAndLogOutEndByTheDeadlineTheyAreHanded)
{
    env.set("iqoption/close_wait_seconds", "3600");
    auto api = make();  // auto_logout on
    ASSERT_TRUE(api->connect().first);
    const std::string ssid = *api->state()->SSID();
    // The receive thread is held in a handler: it does not end with the link.
    std::atomic<bool> hold{true};
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    api->set_client_callback([&hold, &held, released](const Json&) {
        if (!hold.exchange(false))
            return;
        held.set_value();
        released.wait();
    });
    ASSERT_EQ(peer.push_text(R"({"name": "anything", "msg": {}})"), 1);
    ASSERT_EQ(held.get_future().wait_for(20s), std::future_status::ready);

    auto exit = std::async(std::launch::async, [&api] { api->close_for_exit(std::chrono::steady_clock::now()); });
    // A bound for a hang: the close alone would wait an hour.
    const bool returned = exit.wait_for(60s) == std::future_status::ready;
    release.set_value();
    exit.get();
    EXPECT_TRUE(returned) << "the close waited for the receive thread beyond its deadline";
    // It has returned: a log-out it sent has reached the broker.
    EXPECT_FALSE(peer.wait_http("/api/v1.0/logout",
                                [&](const Json& e) { return e["cookies"].value("ssid", "") == ssid; }, 100ms));
}

// At the program's end a login still running on the connection's session
// (a reconnect's, whose answer the broker holds back) is ended by the exit
// hook's close, and the log-out that follows it returns by the hook's
// deadline: the hook is never left running behind the exit, the login fails
// as one that got no reply, and the log says which request the close ended.
TEST_F(Connection, TheExitHookEndsALoginInFlightAndReturnsByItsDeadline)
{
    auto api = make();  // auto_logout on
    ASSERT_TRUE(api->connect().first);
    const std::string ssid = *api->state()->SSID();
    peer.hold_next_login();
    auto login = test_support::network_failure_of([&api] { api->login()(kEmail, kPassword); });
    ASSERT_TRUE(peer.wait_event("login_held", {}, 60s));

    test_support::LogCapture log(test_support::LogCapture::Levels::AsTheyAre);
    platform::ExitHooks::instance().run_all(5s);
    const bool login_ended = login.wait_for(0s) == std::future_status::ready;
    const std::vector<std::string> left_behind = log.lines_with("did not finish in time");
    const std::vector<std::string> ended = log.lines_with("the close ended an HTTP request in flight: POST");
    peer.release_logins();  // lets a hook left behind end before the connection goes
    EXPECT_TRUE(left_behind.empty()) << left_behind.front();
    ASSERT_TRUE(login_ended) << "the login in flight outlived the exit hook";
    EXPECT_EQ(login.get(), "the request was ended: its session is closed");
    EXPECT_EQ(ended.size(), 1u);
    // The log-out went out once the login was out of its way.
    EXPECT_TRUE(peer.wait_http("/api/v1.0/logout",
                               [&](const Json& e) { return e["cookies"].value("ssid", "") == ssid; }));
}

// A close that logs the session out: the facade's (the window's close of
// the client), or the one of the exit hook with all the time in the world.
struct LogOutClose {
    const char* name;
    std::function<void(diroderorir::VO_Vavive&)> close;
};

void PrintTo(const LogOutClose& c, std::ostream* os)
{
    *os << c.name;
}

class LogOutBound : public Connection, public ::testing::WithParamInterface<LogOutClose> {};

// A broker that never answers the log-out holds the close only as long as
// the log-out's own bound, here 1 s: the close returns, long before the
// test's guard, which only catches a close left hanging. The session's own
// limit on a request is lifted so that nothing but that bound ends it.
TEST_P(LogOutBound, ABrokerThatNeverAnswersTheLogOutHoldsTheCloseNoLongerThanItsBound)
{
    env.set("iqoption/logout_timeout_seconds", "1");
    diroderorir::VO_Vavive facade(kEmail, kPassword);  // auto_logout on
    ASSERT_TRUE(facade.connect().first);
    const std::shared_ptr<DIRoderoRIR> api = facade.api();
    const std::string ssid = *api->state()->SSID();
    api->session.set_timeout(0ms);
    peer.hold_logouts();

    auto closing = std::async(std::launch::async, [&] { GetParam().close(facade); });
    const bool returned = closing.wait_for(120s) == std::future_status::ready;
    peer.release_logouts();  // lets a close left hanging end
    closing.get();
    EXPECT_TRUE(returned) << "the close waited for the log-out beyond its bound";
    // It was the log-out that the broker left unanswered.
    const auto logout = peer.wait_event("logout", [&](const Json& e) { return e["ssid"] == ssid; });
    ASSERT_TRUE(logout);
    EXPECT_EQ((*logout)["held"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Closes, LogOutBound,
    ::testing::Values(LogOutClose{"TheFacadesClose", [](diroderorir::VO_Vavive& f) { f.close(); }},
                      LogOutClose{"TheExitHooksClose",
                                  [](diroderorir::VO_Vavive& f) {
                                      // An unanswered log-out fails as a request without a
                                      // reply; the exit hooks go on with the next.
                                      EXPECT_THROW(f.api()->close_for_exit(std::chrono::steady_clock::now() + 1h),
                                                   platform::NetworkError);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
