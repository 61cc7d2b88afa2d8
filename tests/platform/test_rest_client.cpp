// REST calls against the scripted HTTPS peer with the test CA: the shape of
// a call (method, path, query, headers, body) and of its reply, failures as
// values, many threads calling at once, connections reused, no cookies
// carried from one call to the next.
#include "platform/rest_client.h"

#include "support/http_peer.h"
#include "support/loopback_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::RestClient;
using platform::RestRequest;

// Method, headers, body and timeout stay as a new RestRequest has them, so a test sets just the
// parts it is about.
RestRequest get(const std::string& path)
{
    RestRequest req;
    req.path = path;
    return req;
}

// A new fixture, and so a new client, is built for each test: the idle session counts below come
// from that test's own calls.
class RestClientTest : public test_support::HttpPeerTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the client is built from its https_base().
        HttpPeerTest::SetUp();
        client_ = std::make_unique<RestClient>(https_base());
        // Generous: a deadline here only guards against a hang.
        client_->set_timeout(60s);
    }

    std::unique_ptr<RestClient> client_;
};

TEST_F(RestClientTest, ACallSendsItsPartsAndGivesStatusAndBody)
{
    route({{"method", "POST"}, {"path", "/fapi/v1/leverage"}, {"status", 200}, {"json", {{"leverage", 20}}}});
    client_->set_default_header("X-MBX-APIKEY", "key-1");
    RestRequest req;
    req.method = "POST";
    req.path = "/fapi/v1/leverage";
    // The note holds a space and an ampersand to show both escapes: "a b&c" goes out as "a+b%26c".
    // The pairs keep the order given here.
    req.query = {{"symbol", "BTCUSDT"}, {"leverage", "20"}, {"note", "a b&c"}};
    req.headers = {{"X-Extra", "yes"}};
    req.body = "raw body";
    const auto reply = client_->call(req);
    EXPECT_EQ(reply.status_code, 200);
    EXPECT_EQ(Json::parse(reply.text), (Json{{"leverage", 20}}));
    EXPECT_EQ(reply.header("content-type"), "application/json");

    // What the peer received, not what the client meant to send.
    const Json rec = requests().back();
    EXPECT_EQ(rec["method"], "POST");
    EXPECT_EQ(rec["path"], "/fapi/v1/leverage");
    // The query goes out exactly as urlencode writes it, the text a signature covers.
    EXPECT_EQ(rec["query_string"], platform::urlencode(req.query));
    EXPECT_EQ(rec["query_string"], "symbol=BTCUSDT&leverage=20&note=a+b%26c");
    // The peer records header names in lower case, so "X-MBX-APIKEY" is looked up as
    // "x-mbx-apikey". This one comes from the client's defaults and the next from the request
    // itself; both must arrive in one call.
    EXPECT_EQ(rec["headers"]["x-mbx-apikey"], "key-1");
    EXPECT_EQ(rec["headers"]["x-extra"], "yes");
    EXPECT_EQ(rec["body"], "raw body");
}

TEST_F(RestClientTest, ErrorStatusesAndLostRepliesAreValues)
{
    route({{"path", "/refused"}, {"status", 400}, {"json", {{"code", -2015}, {"msg", "Invalid API-key"}}}});
    route({{"path", "/dropped"}, {"close", true}});
    route({{"path", "/slow"}, {"delay_ms", 60000}});

    // An error status is still an answer: its code and body are kept, and it does not count as a
    // transport failure.
    const auto refused = client_->call(get("/refused"));
    EXPECT_EQ(refused.status_code, 400);
    EXPECT_EQ(Json::parse(refused.text)["code"], -2015);
    EXPECT_FALSE(refused.transport_failed());

    // The peer closes without answering. With no status to give, the reply carries 0 and
    // transport_failed() tells why.
    const auto dropped = client_->call(get("/dropped"));
    EXPECT_EQ(dropped.status_code, 0);
    EXPECT_TRUE(dropped.transport_failed());

    RestRequest slow = get("/slow");
    // The request's own timeout goes before the client's 60 s. The route also waits 60 s, so
    // without this line the test would hang for about a minute.
    slow.timeout = 200ms;
    const auto gave_up = client_->call(slow);
    EXPECT_EQ(gave_up.status_code, 0);
    EXPECT_TRUE(gave_up.transport_failed());

    // A client of its own, because the base address is given at construction; here it names a port
    // where nothing listens.
    RestClient nowhere("https://127.0.0.1:" + std::to_string(test_support::closed_port()));
    EXPECT_TRUE(nowhere.call(get("/fapi/v1/ping")).transport_failed());
}

TEST_F(RestClientTest, CallsFromManyThreadsAreInFlightAtOnce)
{
    // The peer answers none of them until all are waiting: calls that took
    // turns on one connection would never get there.
    constexpr int kThreads = 8;
    route({{"path", "/together"}, {"gather", kThreads}, {"body", "done"}});
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < kThreads; ++i) {
        // Capturing by reference holds because the threads are joined before these locals go out
        // of scope.
        threads.emplace_back([&] {
            const auto reply = client_->call(get("/together"));
            if (reply.status_code == 200 && reply.text == "done")
                ++answered;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), kThreads);
    // Eight calls were open together, yet no more than four sessions may be kept idle afterwards.
    EXPECT_LE(client_->idle_sessions(), 4u);
}

TEST_F(RestClientTest, EveryThreadGetsItsOwnReplies)
{
    route({{"path", "/echo"}, {"echo", true}});
    constexpr int kThreads = 8;
    constexpr int kCalls = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied, as the loop goes on changing t while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Unique to one call: thread 3 in its round 7 sends "3-7", so a reply handed to
                // the wrong thread shows.
                const std::string mark = std::to_string(t) + "-" + std::to_string(i);
                RestRequest req = get("/echo");
                req.query = {{"mark", mark}};
                const auto reply = client_->call(req);
                const auto echoed = reply.json();
                // The test for a parsed body stands before the dereference, so a reply that is not
                // JSON counts as wrong instead of crashing.
                if (reply.status_code != 200 || !echoed || (*echoed)["query_string"] != "mark=" + mark)
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8 threads of 25 calls make 200 requests; a call sent twice would raise the count.
    EXPECT_EQ(requests().size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST_F(RestClientTest, CallsInTurnReuseOneConnectionAndCarryNoCookies)
{
    // Path=/ covers /after as well, so a client that kept cookies would send this one there.
    route({{"path", "/login"}, {"set_cookies", Json::array({"session=abc; Path=/"})}});
    route({{"path", "/after"}});
    EXPECT_EQ(client_->call(get("/login")).status_code, 200);
    EXPECT_EQ(client_->call(get("/after")).status_code, 200);
    EXPECT_EQ(client_->idle_sessions(), 1u);
    const Json recs = requests();
    ASSERT_EQ(recs.size(), 2u);
    // The same remote port on both records means both calls came over one connection.
    EXPECT_EQ(recs[0]["remote_port"], recs[1]["remote_port"]);
    EXPECT_TRUE(recs[1]["cookies"].empty()) << recs[1]["cookies"].dump();
}

TEST_F(RestClientTest, ASettingChangeAppliesToTheNextCalls)
{
    route({{"path", "/h"}});
    // Leaves an idle session behind, made before the header is set.
    EXPECT_EQ(client_->call(get("/h")).status_code, 200);
    client_->set_default_header("X-MBX-APIKEY", "old");
    client_->set_default_header("X-MBX-APIKEY", "new");
    EXPECT_EQ(client_->idle_sessions(), 0u);  // sessions of the old settings let go
    EXPECT_EQ(client_->call(get("/h")).status_code, 200);
    EXPECT_EQ(requests().back()["headers"]["x-mbx-apikey"], "new");
}

}  // namespace
