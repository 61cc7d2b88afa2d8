// The Binance client against the scripted futures REST interface, which checks
// every signature on its own: creation and connection, refused keys,
// signatures and timestamps, the exchange's error texts, balances, leverage
// and the cached exchange information, with the key and secret kept out of
// the log.
#include "binance_fixture.h"
#include "support/loopback_port.h"
#include "support/param_name.h"

#include "platform/binance_client.h"
#include "platform/errors.h"

#include <future>

using namespace binance_test;
using namespace std::chrono_literals;

// ------------------------------------------------------------ wire rules ---

namespace {

// Zero or negative times gives an empty string. The error-body cases use it to build bodies well
// past the 512-byte cut without writing them out.
std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

}  // namespace

TEST(BinanceRules, ASignedQueryEndsWithTheWindowTheTimestampAndTheSignatureOfWhatComesBefore)
{
    // The exchange's own published example.
    const auto query = platform::binance::signed_query(
        {{"symbol", "LTCBTC"}, {"side", "BUY"}, {"type", "LIMIT"}, {"timeInForce", "GTC"}, {"quantity", "1"},
         {"price", "0.1"}},
        "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j", 1499827319559, 5000);
    EXPECT_EQ(platform::urlencode(query),
              "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000"
              "&timestamp=1499827319559&signature=c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

TEST(BinanceRules, ANumberGoesOutAsItsShortestDecimal)
{
    // Each pair is a value and the exact text expected for it. There is never an exponent, so
    // 1.5e-07 becomes 0.00000015, and a whole number has no decimal point, so 250.0 becomes 250.
    // The sum 0.1 + 0.2 needs all its 17 digits, because 0.3 would read back as a different
    // double.
    const std::pair<double, const char*> cases[] = {
        {0.003, "0.003"}, {250.0, "250"}, {1e-05, "0.00001"}, {1.5e-07, "0.00000015"}, {43500.5, "43500.5"},
        {1e16, "10000000000000000"}, {-0.25, "-0.25"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(platform::binance::number_text(value), text) << value;
}

TEST(BinanceRules, TheExchangesErrorBodyBecomesAnErrorWithItsCodeAndMessage)
{
    // One reply and the error expected from it: text is the whole of what(), prefix included, and
    // code is 0 when the body could not be read as an error of the exchange.
    struct Case {
        long status;
        std::string body;
        std::string text;
        long long code;
    };
    // A body that is not JSON is an error even under status 200. The 512-byte limit applies to
    // what follows the "APIError(code=...): " prefix: 600 two-byte characters are cut to 256, and
    // in the bracket case the fixed sentence takes 41 bytes, leaving 471 brackets. The ellipsis is
    // added after the cut. That last body, nested 100000 deep, must end as an ordinary error too.
    const Case cases[] = {
        {400, R"({"code":-1022,"msg":"Signature for this request is not valid."})",
         "APIError(code=-1022): Signature for this request is not valid.", -1022},
        {401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})",
         "APIError(code=-2015): Invalid API-key, IP, or permissions for action.", -2015},
        {502, "<html><title>502 Bad Gateway</title></html>",
         "APIError(code=0): Invalid JSON error message from Binance: <html><title>502 Bad Gateway</title></html>", 0},
        {200, "not json", "APIError(code=0): Invalid JSON error message from Binance: not json", 0},
        // A code no long long holds is no code of the exchange.
        {400, R"({"code":18446744073709551615,"msg":"m"})",
         R"(APIError(code=0): Invalid JSON error message from Binance: {"code":18446744073709551615,"msg":"m"})", 0},
        // A hostile message or body is cut to 512 bytes, between two characters.
        {400, R"({"code":-1000,"msg":")" + repeated("\u00e9", 600) + "\"}",
         "APIError(code=-1000): " + repeated("\u00e9", 256) + "\u2026", -1000},
        {502, repeated("[", 100000) + repeated("]", 100000),
         "APIError(code=0): Invalid JSON error message from Binance: " + repeated("[", 512 - 41) + "\u2026", 0},
    };
    for (const Case& c : cases) {
        platform::HttpResponse reply;
        reply.status_code = c.status;
        reply.text = c.body;
        const auto error = platform::binance::reply_error(reply);
        // Stops the test here when no error came back, since the lines below dereference it.
        ASSERT_TRUE(error) << c.body;
        // Only the first 80 characters of the body go into a failure message, because one body is
        // 200000 characters long.
        EXPECT_EQ(std::string(error->what()), c.text) << c.body.substr(0, 80);
        EXPECT_EQ(error->code(), c.code);
    }
    // A null pointer is accepted and means no number, so a caller may pass on the result of a
    // failed lookup unchecked.
    EXPECT_EQ(platform::whole_number(nullptr), std::nullopt);
    // Only a JSON integer that fits a long long counts. Fractions, quoted digits, booleans and
    // 1e300 give nothing instead of being rounded or converted, and so does 18446744073709551615,
    // which is 2^64 - 1. Both ends of the range are still accepted.
    const std::pair<const char*, std::optional<long long>> numbers[] = {
        {"1.5", std::nullopt},          {"\"7\"", std::nullopt},          {"1e300", std::nullopt},
        {"true", std::nullopt},         {"18446744073709551615", std::nullopt}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX}, {"-7", -7},
    };
    for (const auto& [text, number] : numbers) {
        // Dereferenced without a check, so every text in the table must be valid JSON.
        const Json value = *platform::parse_json(text);
        EXPECT_EQ(platform::whole_number(&value), number) << text;
    }

    platform::HttpResponse fine;
    fine.status_code = 200;
    // An empty list is a proper answer, not a missing one: with status 200 and a body that parses,
    // no error is made.
    fine.text = "[]";
    EXPECT_FALSE(platform::binance::reply_error(fine));
}

// --------------------------------------------------------------- sign-in ---

class BinanceClient : public BinanceFixture {};

TEST_F(BinanceClient, AGoodKeyConnectsAndEverySignedRequestPassesThePeersOwnCheck)
{
    binance_wapper& c = connected();
    EXPECT_EQ(c.check_login(), std::make_pair(true, std::optional<std::string>()));
    ASSERT_TRUE(c.exchange_info());
    EXPECT_EQ(c.symbols(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "DOGEUSDT"}));
    c.setting_leverage("BTCUSDT", 20);
    EXPECT_TRUE(c.get_balance());

    const auto ping = peer.wait_request("/api/v3/ping");
    ASSERT_TRUE(ping);
    for (const char* path : {"/fapi/v2/balance", "/fapi/v1/leverage"}) {
        SCOPED_TRACE(path);
        const auto signed_request = peer.wait_request(path);
        ASSERT_TRUE(signed_request);
        EXPECT_EQ((*signed_request)["signature_ok"], true);
        EXPECT_EQ((*signed_request)["api_key_ok"], true);
        // recvWindow, timestamp and signature come last, in this order.
        const Json& q = (*signed_request)["query"];
        // The size is unsigned, so with fewer than three parameters the subtractions below would
        // wrap round to a huge index. The assert stops the test first.
        ASSERT_GE(q.size(), 3u);
        EXPECT_EQ(q[q.size() - 3][0], "recvWindow");
        EXPECT_EQ(q[q.size() - 3][1], "5000");
        EXPECT_EQ(q[q.size() - 2][0], "timestamp");
        EXPECT_EQ(q[q.size() - 1][0], "signature");
    }
    const auto info = peer.wait_request("/fapi/v1/exchangeInfo");
    ASSERT_TRUE(info);
    EXPECT_TRUE((*info)["signature_ok"].is_null());  // public: not signed
}

// One way for a connect to be refused: the credentials used, how far the peer's clock is shifted,
// and the full error text connect() must return.
struct RefusedCase {
    const char* name;
    std::string key;
    std::string secret;
    // Positive puts the peer ahead, so the client's timestamp looks old; negative makes it look as
    // if it came from the future. The 600000 ms used are ten minutes, far outside the 5000 ms
    // window.
    long long peer_clock_offset_ms;
    std::string reason;
};

// GoogleTest finds this overload by argument type when it prints a parameter. Without it the
// struct would be dumped as raw bytes; with it, only the case name appears and the key and secret
// stay out of the output.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, next to the one from the fixture.
class BinanceRefused : public BinanceFixture, public ::testing::WithParamInterface<RefusedCase> {};

// Each case spoils exactly one thing, the key, the secret or the clock, and leaves the rest valid,
// so the expected code can only come from that one fault.
const RefusedCase kRefused[] = {
    {"UnknownKey", "UnknownKey0000000000000000000000000000000000000000000000000000001", BinancePeer::kApiSecret, 0,
     "APIError(code=-2015): Invalid API-key, IP, or permissions for action."},
    {"WrongSecret", BinancePeer::kApiKey, "WrongSecret000000000000000000000000000000000000000000000000000001", 0,
     "APIError(code=-1022): Signature for this request is not valid."},
    {"StaleTimestamp", BinancePeer::kApiKey, BinancePeer::kApiSecret, 600000,
     "APIError(code=-1021): Timestamp for this request is outside of the recvWindow."},
    {"TimestampFromTheFuture", BinancePeer::kApiKey, BinancePeer::kApiSecret, -600000,
     "APIError(code=-1021): Timestamp for this request is outside of the recvWindow."},
};

TEST_P(BinanceRefused, TheConnectFailsWithTheExchangesErrorAndNoInformationIsKept)
{
    const RefusedCase& c = GetParam();
    peer.call(Json{{"cmd", "clock_offset_ms"}, {"ms", c.peer_clock_offset_ms}});
    binance_wapper wrapper(c.key, c.secret);
    EXPECT_TRUE(wrapper.check_login().first);  // the connectivity check is not signed
    const auto [ok, reason] = wrapper.connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, c.reason);
    EXPECT_FALSE(wrapper.exchange_info());
    // The refusal is recorded at the balance request, which shows that connect() tests the
    // credentials there before it asks for anything else.
    const auto refused = peer.wait_event("refused");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["path"], "/fapi/v2/balance");
    // This checks that something did not happen, so a passing run waits the full 300 ms; the wait
    // is kept short for that reason.
    EXPECT_FALSE(peer.wait_request("/fapi/v1/exchangeInfo", {}, 300ms));
    EXPECT_TRUE(log.lines_with(c.secret).empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, BinanceRefused, ::testing::ValuesIn(kRefused), test_support::ParamName());

TEST_F(BinanceClient, AGatewayErrorPageAtTheConnectivityCheckIsKeptAsTheLoginFailure)
{
    // Set before the wrapper is built, so that a check made as early as the constructor already
    // meets the 502 page.
    peer.call(Json{{"cmd", "ping"}, {"status", 502}});
    binance_wapper wrapper(BinancePeer::kApiKey, BinancePeer::kApiSecret);
    const auto [ok, message] = wrapper.check_login();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(message);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(message->rfind("APIError(code=0): Invalid JSON error message from Binance: <html>", 0), 0u) << *message;
    EXPECT_NE(message->find("502 Bad Gateway"), std::string::npos);
    // After a failed check there is no client object. The two calls below must cope with that null
    // and report failure: connect() through its flag, get_balance() through an empty optional.
    EXPECT_EQ(wrapper.get_client(), nullptr);
    EXPECT_FALSE(wrapper.connect().first);
    EXPECT_FALSE(wrapper.get_balance());
}

TEST_F(BinanceClient, AnExchangeThatCannotBeReachedIsALoginFailureWithTheNetworksText)
{
    // Nothing listens on this loopback port, so the connection fails without leaving the machine.
    // The wording of the error depends on the system, so the test asks only that it is not empty.
    const QString nowhere = QStringLiteral("https://127.0.0.1:%1").arg(test_support::closed_port());
    env.set("binance/live_ping_url", nowhere);
    binance_wapper wrapper(BinancePeer::kApiKey, BinancePeer::kApiSecret);
    const auto [ok, message] = wrapper.check_login();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->empty());
    EXPECT_EQ(wrapper.get_client(), nullptr);
    const auto [connected_ok, reason] = wrapper.connect();
    EXPECT_FALSE(connected_ok);
    EXPECT_FALSE(reason.empty());
}

TEST_F(BinanceClient, TheNetworkIsChosenOnceWhenTheClientIsMade)
{
    const QString nowhere = QStringLiteral("https://127.0.0.1:%1").arg(test_support::closed_port());
    // The live address leads nowhere. If connect() read the testnet flag again after it is
    // switched off below, it would go there and fail.
    env.set("binance/live_url", nowhere);
    global_value::state().testnet = true;
    binance_wapper wrapper(BinancePeer::kApiKey, BinancePeer::kApiSecret);
    EXPECT_TRUE(wrapper.testnet());
    global_value::state().testnet = false;
    EXPECT_TRUE(wrapper.connect().first);  // still the test network's address
    EXPECT_EQ(wrapper.get_balance(), 12.5);
}

// ----------------------------------------------------------------- balance ---

TEST_F(BinanceClient, TheBalanceIsTheFirstRecordOfExactlyUSDT)
{
    struct Case {
        const char* name;
        Json balances;
        std::optional<double> balance;
    };
    // The asset name is compared with case, the first of two matching records wins (1.25, not 9),
    // and a missing record gives an empty optional rather than a balance of zero. Amounts arrive
    // as text and come back as doubles.
    const Case cases[] = {
        {"Usdt",
         Json::array({Json{{"asset", "BNB"}, {"balance", "3.0"}}, Json{{"asset", "USDT"}, {"balance", "12.50000000"}}}),
         12.5},
        {"None", Json::array({Json{{"asset", "BNB"}, {"balance", "3.0"}}}), std::nullopt},
        {"LowerCase", Json::array({Json{{"asset", "usdt"}, {"balance", "4.0"}}}), std::nullopt},
        {"TwoRecords",
         Json::array({Json{{"asset", "USDT"}, {"balance", "1.25"}}, Json{{"asset", "USDT"}, {"balance", "9"}}}),
         1.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate key for each case gives it an account of its own on the peer, so no balance
        // carries over from the case before.
        const std::string key = std::string("Key") + c.name + std::string(50, 'k');
        const std::string secret = std::string("Secret") + c.name + std::string(50, 's');
        peer.call(Json{{"cmd", "account"}, {"key", key}, {"secret", secret}, {"balances", c.balances}});
        binance_wapper wrapper(key, secret);
        // connect() has not been called on this wrapper: reading the balance does not depend on
        // it.
        EXPECT_EQ(wrapper.get_balance(), c.balance);
        // One balance for both account modes.
        EXPECT_TRUE(wrapper.change_balance("PRACTICE"));
        EXPECT_EQ(wrapper.get_balance(), c.balance);
    }
}

TEST_F(BinanceClient, AfterCloseTheClientStillAnswers)
{
    binance_wapper& c = connected();
    c.close();
    EXPECT_EQ(c.get_balance(), 12.5);
    bool called = false;
    // Registering a callback after close() is harmless, and a balance read gives its answer as the
    // return value only, without calling back.
    c.set_call_back_for_client([&](const Json&) { called = true; });
    EXPECT_EQ(c.get_balance(), 12.5);
    EXPECT_FALSE(called);
}

// ------------------------------------------------ exchange information ---

TEST_F(BinanceClient, AFailedRefreshThrowsAndKeepsTheRecordBefore)
{
    binance_wapper& c = connected();
    // Held for the rest of the test, so that the refreshes below can be compared with it and its
    // contents read after it has been replaced.
    const auto before = c.exchange_info();
    ASSERT_TRUE(before);
    // The refusal must cover a single request: the first refresh below has to throw and the second
    // has to succeed.
    peer.refuse("/fapi/v1/exchangeInfo", -1003, "Too many requests.", 429);
    EXPECT_THROW(c.futures_exchange_info(), platform::binance::APIError);
    EXPECT_EQ(c.exchange_info(), before);
    c.futures_exchange_info();
    EXPECT_NE(c.exchange_info(), before);  // replaced whole
    ASSERT_TRUE(before->contains("symbols"));  // the old record is still whole for its holder
}

TEST_F(BinanceClient, ABalanceThatPassesButInformationThatFailsIsAFailedConnect)
{
    peer.refuse("/fapi/v1/exchangeInfo", -1001, "Internal error; unable to process your request. Please try again.",
                500);
    client = std::make_shared<binance_wapper>(BinancePeer::kApiKey, BinancePeer::kApiSecret);
    // connect() needs both steps, the balance and then the exchange information. A failure in the
    // second fails the whole call, and its error becomes the reason.
    const auto [ok, reason] = client->connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "APIError(code=-1001): Internal error; unable to process your request. Please try again.");
    EXPECT_FALSE(client->exchange_info());
}

TEST_F(BinanceClient, RefreshesFromManyThreadsAlwaysLeaveAWholeRecord)
{
    binance_wapper& c = connected();
    std::vector<std::future<void>> work;
    // Four threads refresh once each while four others read 20 times each. std::launch::async
    // forces real threads; the default policy could put the work off until get() and run it all in
    // turn.
    for (int i = 0; i < 4; ++i)
        work.push_back(std::async(std::launch::async, [&] { c.futures_exchange_info(); }));
    for (int i = 0; i < 4; ++i)
        work.push_back(std::async(std::launch::async, [&] {
            for (int n = 0; n < 20; ++n) {
                // The local copy keeps one record for both checks, even if a refresh replaces the
                // shared one in between.
                const auto info = c.exchange_info();
                ASSERT_TRUE(info);
                ASSERT_EQ((*info)["symbols"].size(), 3u);
            }
        }));
    // get() passes on an exception thrown in a thread, so a failed refresh fails the test. It also
    // waits for each thread, which the lambdas need because they use c by reference.
    for (auto& w : work)
        w.get();
}

TEST_F(BinanceClient, TheLeverageOfASymbolIsSetAndARefusalThrowsTheExchangesError)
{
    binance_wapper& c = connected();
    peer.call(Json{{"cmd", "leverage_refuse"}, {"symbols", Json::array({"ETHUSDT"})}});
    // This call goes straight to the client and the next one through the wrapper, so both routes
    // to the leverage request are used.
    c.get_client()->futures_change_leverage("BTCUSDT", 7);
    // Caught by hand rather than with EXPECT_THROW, because the code and the text are checked as
    // well.
    try {
        c.setting_leverage("ETHUSDT", 7);
        FAIL() << "no error";
    } catch (const platform::binance::APIError& e) {
        EXPECT_EQ(e.code(), -4028);
        EXPECT_EQ(std::string(e.what()), "APIError(code=-4028): Leverage 7 is not valid");
    }
    const auto levels = peer.call(Json{{"cmd", "leverages"}});
    ASSERT_TRUE(levels);
    // Compared as a whole: the refused symbol must have left no entry, not merely one with another
    // value.
    EXPECT_EQ((*levels)["leverage"], (Json{{"BTCUSDT", 7}}));
}

TEST_F(BinanceClient, TheKeyAndSecretNeverReachALogLine)
{
    binance_wapper& c = connected();
    c.get_balance();
    c.setting_leverage("BTCUSDT", 5);
    EXPECT_TRUE(c.buy(market("BTCUSDT", "BUY", 200.0)).ok());
    const char* other_key = "UnknownKey0000000000000000000000000000000000000000000000000000002";
    // A refused sign-in is included because error paths are where credentials most easily end up
    // in a log line.
    binance_wapper refused(other_key, "bad-secret-9876543210");
    refused.connect();
    // With an empty log the searches below would pass without proving anything.
    EXPECT_GT(log.size(), 0u);
    for (const char* secret : {BinancePeer::kApiKey, BinancePeer::kApiSecret, other_key, "bad-secret-9876543210"})
        EXPECT_TRUE(log.lines_with(secret).empty()) << secret;
}
