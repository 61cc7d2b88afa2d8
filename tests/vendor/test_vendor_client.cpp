// The vendor client against a local HTTPS server: the insisting requests,
// the probe, the version text and the copy-trade records.
#include "vendor_fixture.h"
#include "support/loopback_port.h"

#include <QFile>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace interaction_with_server;
using namespace vendor_test;

namespace {

// Lists the names in the object's own order, so comparing the whole list checks the order of the
// members as well as their presence.
std::vector<std::string> member_names(const Json& object)
{
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it)
        names.push_back(it.key());
    return names;
}

}  // namespace

TEST(VersionNumber, Table)
{
    struct Case {
        std::string text;
        std::optional<double> number;
    };
    // Whitespace around the number is ignored and an exponent is read (1e1 is 10), but the rest
    // must be a number as a whole: "5.1.2" is not taken as 5.1. "nan" and "inf", which common
    // number parsers accept, give no version, and neither does an error page.
    for (const Case& c : std::vector<Case>{{"5.1", 5.1},
                                           {"5.2\n", 5.2},
                                           {"\n6\n", 6},
                                           {" 5.3 ", 5.3},
                                           {"1e1", 10},
                                           {"", std::nullopt},
                                           {"\n", std::nullopt},
                                           {"abc", std::nullopt},
                                           {"<html>404</html>", std::nullopt},
                                           {"5.1.2", std::nullopt},
                                           {"nan", std::nullopt},
                                           {"inf", std::nullopt}})
        EXPECT_EQ(version_number(c.text), c.number) << c.text;
}

TEST_F(VendorTest, ScriptAddressesJoinWithExactlyOneSlash)
{
    EXPECT_EQ(script_url("leader/leader_history.php"), base_url() + "/leader/leader_history.php");
    // The slash may come from the base, from the path, from both or from neither; the joined
    // address has one in each case.
    global_value::state().base.set(base_url() + "/");
    EXPECT_EQ(script_url("leader/leader_history.php"), base_url() + "/leader/leader_history.php");
    EXPECT_EQ(script_url("/leader/x.php"), base_url() + "/leader/x.php");
    // Without a base the result is empty, not a bare path such as "/leader/x.php". Callers can
    // tell from it that there is nowhere to send.
    global_value::state().base.set("");
    EXPECT_EQ(script_url("leader/x.php"), "");
}

TEST_F(VendorTest, SendPostsTheEnvelopeFormAndReturnsTheReply)
{
    route({{"method", "POST"}, {"path", "/s.php"}, {"body", "stored"}});
    Json message = {{"Account_Mode", "PRACTICE"}, {"ACTION", "INSERT"}, {"amount", 10.0}};
    KeyData kd;
    EXPECT_EQ(send_json_to_server(message, base_url() + "/s.php", &kd), "stored");
    auto reqs = requests("/s.php");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
    const Json& form = reqs[0]["form"];
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form[0][0], "ciphertext");
    EXPECT_EQ(form[1][0], "iv");
    EXPECT_EQ(form[2][0], "tag");
    // The IV that kd reports is the one that was posted, not one from a second envelope.
    EXPECT_EQ(unb64(form[1][1]), kd.iv);
    auto plain = node_decrypt(form, key());
    ASSERT_TRUE(plain);
    // The text is compared byte for byte: a space after each comma and colon, 10.0 with its
    // fraction, and the check key last. The check key goes through dump() because it may hold
    // quotes, backslashes or control characters that JSON escapes.
    EXPECT_EQ(*plain, "{\"Account_Mode\": \"PRACTICE\", \"ACTION\": \"INSERT\", \"amount\": 10.0, "
                      "\"Random_Check_Key\": " + Json(kd.Random_Check_Key).dump() + "}");
}

TEST_F(VendorTest, SendRetriesTheSameFormUntilTheServerAnswers)
{
    route({{"method", "POST"}, {"path", "/r.php"}, {"body", "finally"}});
    // The route added last answers first, until its times are used up. Two connections are closed
    // without a reply, then the route above answers the third request.
    route({{"method", "POST"}, {"path", "/r.php"}, {"close", true}, {"times", 2}});
    Json message = {{"ACTION", "GET"}};
    EXPECT_EQ(send_json_to_server(message, base_url() + "/r.php"), "finally");
    auto reqs = requests("/r.php");
    ASSERT_EQ(reqs.size(), 3u);
    // Every envelope gets a new IV, so equal bodies show that the envelope was built once and the
    // same form was posted again.
    EXPECT_EQ(reqs[0]["body"], reqs[1]["body"]);
    EXPECT_EQ(reqs[1]["body"], reqs[2]["body"]);
}

TEST_F(VendorTest, SendTakesAnErrorStatusAsTheAnswer)
{
    route({{"method", "POST"}, {"path", "/e.php"}, {"status", 500}, {"body", "server error page"}});
    Json message = {{"ACTION", "GET"}};
    // Any status ends the POST's retries and the body is returned as it is. The version query
    // below differs: it tries again after an error status.
    EXPECT_EQ(send_json_to_server(message, base_url() + "/e.php"), "server error page");
    EXPECT_EQ(requests("/e.php").size(), 1u);
}

TEST_F(VendorTest, VersionQueryRetriesErrorStatusesAndFailures)
{
    // The routes answer in reverse order of adding: 404, a closed connection, 503, and then this
    // lasting 200. That makes the four requests counted at the end.
    route({{"method", "GET"}, {"path", "/v.txt"}, {"body", "5.2\n"}});
    route({{"method", "GET"}, {"path", "/v.txt"}, {"status", 503}, {"body", "maintenance"}, {"times", 1}});
    route({{"method", "GET"}, {"path", "/v.txt"}, {"close", true}, {"times", 1}});
    route({{"method", "GET"}, {"path", "/v.txt"}, {"status", 404}, {"body", "<html>gone</html>"}, {"times", 1}});
    auto reply = get_from_server(base_url() + "/v.txt");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_code, 200);
    // The reply's text keeps its line end; it is version_number that ignores it.
    EXPECT_EQ(reply->text, "5.2\n");
    EXPECT_EQ(version_number(reply->text), 5.2);
    EXPECT_EQ(requests("/v.txt").size(), 4u);
}

TEST_F(VendorTest, VersionQueryFollowsRedirects)
{
    route({{"method", "GET"}, {"path", "/new.txt"}, {"body", "7"}});
    // The query has to return the text of the page it was sent on to, not the redirect itself.
    route({{"method", "GET"}, {"path", "/old.txt"}, {"redirect", "/new.txt"}});
    auto reply = get_from_server(base_url() + "/old.txt");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "7");
}

TEST_F(VendorTest, InsistingRequestsEndAtTheirDeadlineOrWhenStopped)
{
    // Nothing listens on this port, so each attempt fails to connect and the call goes on
    // retrying.
    const std::string dead = "https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/v.txt";
    // With a deadline the call gives up and returns no value; the POST below must do the same.
    EXPECT_FALSE(get_from_server(dead, Retry{std::chrono::milliseconds(2500)}));
    Json message = {{"ACTION", "GET"}};
    EXPECT_FALSE(send_json_to_server(message, dead, nullptr, Retry{std::chrono::milliseconds(1500)}));

    // No deadline is given here, so only stop_retries() can end the call. It runs on a second
    // thread because it would otherwise block the test.
    auto pending = std::async(std::launch::async, [&] { return get_from_server(dead); });
    // A timeout after 300 ms means that the call is still retrying, so the end seen below is the
    // work of the stop.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    stop_retries();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(pending.get());
    allow_retries();
}

// A call that waits for its answer from a server that never gives one is
// given up when the calls are stopped (the program closing), not at the end
// of its attempt's 30 s: what the program prints says which of the two
// ended it, so no clock is needed.
TEST_F(VendorTest, ACallWaitingForItsAnswerIsGivenUpWhenTheCallsAreStopped)
{
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::function<bool(const std::string& url)> call;  // true: an answer came
    };
    // The two calls return different types, so each is wrapped to tell only whether an answer
    // came, and one loop can run both.
    const Case cases[] = {
        {"send_json_to_server", "POST", "/held.php",
         [](const std::string& url) {
             Json message = {{"ACTION", "GET"}};
             return send_json_to_server(message, url).has_value();
         }},
        {"get_from_server", "GET", "/held.txt",
         [](const std::string& url) { return get_from_server(url).has_value(); }},
    };
    for (const Case& c : cases) {
        // Lifts the stop that the previous case left in force; a call started under it could end
        // before sending anything.
        allow_retries();
        // hold keeps the request unanswered, and notify makes the server report its arrival as an
        // event, which the wait below listens for.
        route({{"method", c.method}, {"path", c.path}, {"hold", true}, {"notify", true}});
        // Made before the call starts, so that nothing the call prints is missed.
        OutputCapture output;
        auto pending = std::async(std::launch::async, [&] { return c.call(base_url() + c.path); });
        // The stop must come after the request has arrived. Stopped earlier, the call could end
        // without sending, and this would not test a call waiting for its answer.
        const bool held = server
                              .wait_event("request", std::chrono::seconds(60),
                                          [&](const Json& request) { return request.value("path", "") == c.path; })
                              .has_value();
        stop_retries();
        // Blocks until the call has returned, so the output read next holds all that it printed.
        const bool answered = pending.get();
        const std::string said = output.text();
        // Checked only now, not right after the wait. Leaving the test earlier would destroy the
        // future, whose destructor waits for the call, before anything had stopped that call.
        ASSERT_TRUE(held) << c.name;
        EXPECT_FALSE(answered) << c.name;
        // Each attempt that failed says why: the one attempt was given up.
        EXPECT_EQ(test_support::lines_with(said, "; trying again"),
                  std::vector<std::string>{std::string(c.name) + ": the request was given up; trying again"})
            << said;
        EXPECT_EQ(requests(c.path).size(), 1u) << c.name << ": no attempt after the stop";
    }
    allow_retries();
}

TEST_F(VendorTest, ProbeIsTrueOnlyForAFinal200)
{
    route({{"method", "GET"}, {"path", "/home"}, {"body", "welcome"}});
    route({{"method", "GET"}, {"path", "/moved"}, {"redirect", "/home"}});
    route({{"method", "GET"}, {"path", "/broken"}, {"status", 500}});
    // 201 is a success status too, but the probe takes 200 alone. Through a redirect, the status
    // of the last page counts.
    route({{"method", "GET"}, {"path", "/created"}, {"status", 201}});
    EXPECT_TRUE(check_get_http(base_url() + "/home"));
    EXPECT_TRUE(check_get_http(base_url() + "/moved"));
    EXPECT_FALSE(check_get_http(base_url() + "/broken"));
    EXPECT_FALSE(check_get_http(base_url() + "/created"));
    // No route was set for this path, so the server has no page to give.
    EXPECT_FALSE(check_get_http(base_url() + "/nothing"));
    EXPECT_FALSE(check_get_http("https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/"));
    // Called without an address, the probe takes it from this setting.
    env.set("vendor/probe_url", QString::fromStdString(base_url() + "/moved"));
    EXPECT_TRUE(check_get_http());
}

TEST_F(VendorTest, CopyTradeRecordsCarryTheirMembersInOrder)
{
    route({{"method", "POST"}, {"path", "/follower/follower_active_trade.php"}, {"body", "[]"}});
    route({{"method", "POST"}, {"path", "/leader/leader_history.php"}, {"body", "ok"}});

    // The two addresses, the two amounts and the two ids all differ, so swapped arguments would
    // show in the members checked below.
    EXPECT_TRUE(Insert_to_trader_history("leader@example.com", "REAL", "follower@example.com", 10, -10,
                                         1700000000, 1.25, 111, 222));
    EXPECT_TRUE(Insert_follower_active_trade("PRACTICE", "follower@example.com", "leader@example.com", 111, 222,
                                             1700000000));
    EXPECT_TRUE(Delete_follower_active_trade("PRACTICE", "follower@example.com", 111));
    EXPECT_EQ(GET_follower_active_trade("PRACTICE", "follower@example.com"), "[]");

    auto history = requests("/leader/leader_history.php");
    ASSERT_EQ(history.size(), 1u);
    auto plain = node_decrypt(history[0]["form"], key());
    ASSERT_TRUE(plain);
    auto h = platform::parse_json(*plain);
    ASSERT_TRUE(h);
    EXPECT_EQ(member_names(*h), (std::vector<std::string>{"Account_Mode", "ACTION", "EMAIL", "_email", "_amount",
                                                          "_profit", "timestamp", "signal_delay", "follower_id",
                                                          "signal_id", "Random_Check_Key"}));
    EXPECT_EQ((*h)["Account_Mode"], "REAL");
    EXPECT_EQ((*h)["ACTION"], "INSERT");
    EXPECT_EQ((*h)["EMAIL"], "leader@example.com");
    EXPECT_EQ((*h)["_email"], "follower@example.com");
    // The fourth argument is sent as _amount and the fifth as _profit, so a loss travels as a
    // negative number.
    EXPECT_EQ((*h)["_amount"], 10);
    EXPECT_EQ((*h)["_profit"], -10);
    EXPECT_EQ((*h)["timestamp"], 1700000000);
    EXPECT_EQ((*h)["signal_delay"], 1.25);
    EXPECT_EQ((*h)["follower_id"], 111);
    EXPECT_EQ((*h)["signal_id"], 222);

    auto active = requests("/follower/follower_active_trade.php");
    // Insert, delete and query all post to the same script and differ only in ACTION and in the
    // members they carry.
    ASSERT_EQ(active.size(), 3u);
    const std::vector<std::vector<std::string>> expected = {
        {"Account_Mode", "ACTION", "EMAIL", "trader_email", "follower_id", "signal_id", "signal_open_time",
         "Random_Check_Key"},
        {"Account_Mode", "ACTION", "EMAIL", "follower_id", "Random_Check_Key"},
        {"Account_Mode", "ACTION", "EMAIL", "Random_Check_Key"},
    };
    const std::vector<std::string> actions = {"INSERT", "DELETE", "GET"};
    // Requests are listed in the order they arrived, so index i matches the i-th call above in
    // both tables.
    for (std::size_t i = 0; i < active.size(); ++i) {
        auto text = node_decrypt(active[i]["form"], key());
        ASSERT_TRUE(text);
        auto m = platform::parse_json(*text);
        ASSERT_TRUE(m);
        EXPECT_EQ(member_names(*m), expected[i]);
        EXPECT_EQ((*m)["ACTION"], actions[i]);
        EXPECT_EQ((*m)["EMAIL"], "follower@example.com");
    }
}

TEST_F(VendorTest, RecordsWithoutAServerAddressSendNothing)
{
    // With no base there is no script address. The calls must then fail at once instead of
    // retrying an empty address without end.
    global_value::state().base.set("");
    EXPECT_FALSE(Delete_follower_active_trade("REAL", "f@example.com", 1));
    EXPECT_FALSE(GET_follower_active_trade("REAL", "f@example.com"));
    EXPECT_TRUE(requests("/follower/follower_active_trade.php").empty());
}

TEST_F(VendorTest, ATrailingSlashInTheBaseGivesNoDoubleSlash)
{
    route({{"method", "POST"}, {"path", "/follower/follower_active_trade.php"}, {"body", "x"}});
    global_value::state().base.set(base_url() + "/");
    EXPECT_EQ(GET_follower_active_trade("REAL", "f@example.com"), "x");
    // The route is set for the path with one slash. A doubled slash would be a different path, and
    // this count would be 0.
    EXPECT_EQ(requests("/follower/follower_active_trade.php").size(), 1u);
}
