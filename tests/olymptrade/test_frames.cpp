// The request frames of the Olymp Trade client on their exact bytes: every
// channel, the start-up data request and the time request; the kind of a
// stake kept; an apostrophe in a value written as JSON; the account group
// chosen by the practice account's id for every order, the sale included.
#include "olymptrade_client/api.h"
#include "olymptrade_client/global_value.h"
#include "olymptrade_client/ws/chanels/buy.h"
#include "olymptrade_client/ws/chanels/get_asset_data.h"
#include "olymptrade_client/ws/chanels/get_balance.h"
#include "olymptrade_client/ws/chanels/subscribe.h"
#include "olymptrade_client/ws/chanels/unsubscribe.h"
#include "platform/pytext.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace olymptrade_client;
using namespace olymptrade_client::ws::chanels;
using platform::Json;

namespace {

// Each pair holds the account group and the account id, the same shape that order_account()
// returns. The frame builders write both into the order, so a test can tell from the bytes which
// account was passed in.
const OrderAccount kDemo{"demo", 7002};
const OrderAccount kReal{"real", 7001};

// The frame is held as a callable, not as a finished value, so it is built inside the checking
// loop, next to the message that names the case.
struct FrameCase {
    const char* name;
    std::function<Json()> build;
    const char* text;
};

// Comparing the written text is stricter than comparing Json values: key order, the spaces after
// commas and colons, and 10 against 10.0 all count.
std::string text(const Json& frame)
{
    return platform::py::dumps(frame);
}

}  // namespace

// Key order differs between requests and is pinned here: the option at a price writes "dir" before
// "pair", while the option at a time writes "pair" before "dir". A builder that reorders its keys
// fails even though the Json means the same.
TEST(OlymptradeFrames, EveryRequestHasItsExactBytes)
{
    // A text id is treated in two ways: the sale turns "123" into the number 123, while the cancel
    // passes "123" on as a text and 123 as a number. In the non-ASCII case the builder gets the
    // real euro sign, but the expected raw string holds a backslash, a u and four digits, so the
    // writer has to escape it.
    const std::vector<FrameCase> cases = {
        {"time request", [] { return server_time_frame("7"); }, R"([{"t": 2, "e": 90, "uuid": "7"}])"},
        {"balance", [] { return get_balance::frame("balance"); },
         R"([{"t": 2, "e": 98, "uuid": "balance", "d": [54]}])"},
        {"asset data", [] { return get_asset_data::frame("3"); },
         R"([{"t": 2, "e": 98, "uuid": "3", "d": [70, 73, 72, 74, 1054]}])"},
        {"subscribe", [] { return Subscribe::frame("Bitcoin", "4"); },
         R"([{"t": 2, "e": 8, "uuid": "4", "d": [{"pair": "Bitcoin"}]}])"},
        {"candles", [] { return GetCandles::frame("Bitcoin", 1, 1714564900, "5"); },
         R"([{"t": 2, "e": 10, "uuid": "5", "d": [{"pair": "Bitcoin", "size": 1, "to": 1714564900, "solid": true}]}])"},
        {"unsubscribe without id", [] { return Unsubscribe::frame("sub-1"); },
         R"([{"t": 2, "e": 5, "uuid": "", "d": [{"sub_uid": "sub-1"}]}])"},
        {"unsubscribe of a number", [] { return Unsubscribe::frame(77, "9"); },
         R"([{"t": 2, "e": 5, "uuid": "9", "d": [{"sub_uid": 77}]}])"},
        {"digital option on the demo account",
         [] { return buy_digital::frame("EURUSD", 10, "up", 0, 60, "1", kDemo); },
         R"([{"t": 2, "e": 23, "uuid": "1", "d": [{"amount": 10, "dir": "up", "pair": "EURUSD", "cat": "digital", )"
         R"("pos": 0, "source": "platform", "account_id": 7002, "group": "demo", "duration": 60}]}])"},
        {"digital option on the real account",
         [] { return buy_digital::frame("GBPUSD", 2.5, "down", 0, 300, "2", kReal); },
         R"([{"t": 2, "e": 23, "uuid": "2", "d": [{"amount": 2.5, "dir": "down", "pair": "GBPUSD", "cat": "digital", )"
         R"("pos": 0, "source": "platform", "account_id": 7001, "group": "real", "duration": 300}]}])"},
        {"option at a price",
         [] { return buy_by_price::frame("EURUSD", 10.0, "up", 60, 1.0845, 82, "3", kDemo); },
         R"([{"t": 2, "e": 40, "uuid": "3", "d": [{"amount": 10.0, "dir": "up", "pair": "EURUSD", )"
         R"("source": "platform", "account_id": 7002, "group": "demo", "duration": 60, "course_target": 1.0845, )"
         R"("winperc": 82}]}])"},
        {"option at a time",
         [] { return buy_by_time::frame("EURUSD", 10, "down", 60, 1714564860, 82, "4", kReal); },
         R"([{"t": 2, "e": 40, "uuid": "4", "d": [{"amount": 10, "pair": "EURUSD", "dir": "down", "duration": 60, )"
         R"("winperc": 82, "group": "real", "account_id": 7001, "time_open": 1714564860}]}])"},
        {"sale", [] { return Sell_Option::frame(123, "7", {"real", 456}); },
         R"([{"t": 2, "e": 27, "uuid": "7", "d": [{"id": 123, "group": "real", "account_id": 456}]}])"},
        {"sale of a text id", [] { return Sell_Option::frame("123", "8", kDemo); },
         R"([{"t": 2, "e": 27, "uuid": "8", "d": [{"id": 123, "group": "demo", "account_id": 7002}]}])"},
        {"cancel of a text id", [] { return Cancel_Order::frame("123", "9", kDemo); },
         R"([{"t": 2, "e": 41, "uuid": "9", "d": [{"id": "123", "group": "demo", "account_id": 7002}]}])"},
        {"cancel of a number", [] { return Cancel_Order::frame(123, "10", kReal); },
         R"([{"t": 2, "e": 41, "uuid": "10", "d": [{"id": 123, "group": "real", "account_id": 7001}]}])"},
        {"apostrophe in a value",
         [] { return buy_digital::frame("O'Hare", 1, "up", 0, 60, "11", kDemo); },
         R"([{"t": 2, "e": 23, "uuid": "11", "d": [{"amount": 1, "dir": "up", "pair": "O'Hare", "cat": "digital", )"
         R"("pos": 0, "source": "platform", "account_id": 7002, "group": "demo", "duration": 60}]}])"},
        {"non-ASCII pair", [] { return Subscribe::frame("Bitcoin \u20ac", "12"); },
         R"([{"t": 2, "e": 8, "uuid": "12", "d": [{"pair": "Bitcoin \u20ac"}]}])"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
    // frame that differs.
    for (const FrameCase& c : cases)
        EXPECT_EQ(text(c.build()), c.text) << c.name;
}

TEST(OlymptradeFrames, StartUpDataRequestListsItsSixtyFourEventsInOrder)
{
    // The adjacent literals join into one line, so each piece keeps its trailing comma and space;
    // losing one would change the expected bytes.
    const std::string expected =
        R"([{"t": 2, "e": 98, "uuid": "AVUO2SKENNV69TVDSL1", "d": [22, 26, 42, 54, 60, 61, 72, 73, 74, 75, 80, )"
        R"(101, 110, 111, 125, 127, 128, 140, 141, 142, 150, 151, 152, 230, 231, 241, 252, 253, 254, 260, 270, 271, )"
        R"(272, 277, 278, 279, 295, 296, 297, 301, 310, 311, 312, 313, 401, 402, 403, 411, 415, 421, 601, 1003, )"
        R"(1037, 1038, 1039, 1051, 1054, 1055, 1064, 1097, 1301, 2222, 2223, 2301]}])";
    // The count is checked apart from the text, so an event added or dropped shows up as a plain
    // number before the long text comparison.
    EXPECT_EQ(init_ansyc_events().size(), 64u);
    EXPECT_EQ(text(init_ansyc_frame()), expected);
    EXPECT_EQ(text(init_ansyc_frame()), expected);  // a fresh copy each time
}

TEST(OlymptradeFrames, StakeKeepsItsKind)
{
    // The comma that ends each search text matters: "amount": 10, is not found in "amount": 10.0,
    // because a dot follows the 10 there. Without it, a whole stake written as a fraction would
    // still pass.
    const struct {
        Json stake;
        const char* written;
    } cases[] = {{10, "\"amount\": 10,"}, {10.0, "\"amount\": 10.0,"}, {1.5, "\"amount\": 1.5,"}};
    for (const auto& c : cases)
        EXPECT_NE(text(buy_digital::frame("EURUSD", c.stake, "up", 0, 60, "1", kDemo)).find(c.written),
                  std::string::npos)
            << c.written;
}

TEST(OlymptradeFrames, ASaleOfAnIdThatIsNoNumberFailsBeforeAnythingIsBuilt)
{
    // "12a" starts with digits but must not be cut down to 12, which would name another deal. A
    // null id ends in the same exception type as a bad text.
    EXPECT_THROW(Sell_Option::frame("12a", "1", kDemo), std::invalid_argument);
    EXPECT_THROW(Sell_Option::frame(nullptr, "1", kDemo), std::invalid_argument);
}

// The group is demo when the selected id equals the practice account's id, and real otherwise. The
// real account's own id does not decide it: selecting 0 or an id other than 7001 still gives real.
TEST(OlymptradeFrames, GroupFollowsThePracticeAccountForEveryAccountId)
{
    struct Case {
        const char* name;
        Json practice_id;  // null: not known yet
        Json selected;
        const char* group;
    };
    // An unknown practice id must not be read as 0: with 0 selected, null gives real but a
    // practice id of 0 gives demo. The large id is 2^32 + 1, which would shrink to 1 if it were
    // cut to 32 bits, and the check of the account id would then fail.
    const std::vector<Case> cases = {
        {"practice selected", 7002, 7002, "demo"},
        {"real selected", 7002, 7001, "real"},
        {"nothing selected, accounts known", 7002, 0, "real"},
        {"nothing known yet", nullptr, 0, "real"},
        {"a practice account whose id is 0", 0, 0, "demo"},
        {"a large real id", 7002, 4294967297LL, "real"},
    };
    for (const Case& c : cases) {
        // A new state for each case keeps a practice id set by one case from reaching the next,
        // which the case with nothing known relies on.
        global_value::ConnectionState st(1, std::nullopt);
        if (!c.practice_id.is_null())
            st.set_balance(global_value::kPractice, "account_id", c.practice_id);
        st.set_balance(global_value::kReal, "account_id", 7001);
        st.set_balance_id(c.selected);
        // The account is read after both ids and the selection are set, since the result depends
        // on all of the practice id and the selected one.
        const OrderAccount account = st.order_account();
        EXPECT_EQ(account.first, c.group) << c.name;
        // The selected id comes back unchanged, even when it is 0 and belongs to no known account.
        EXPECT_EQ(account.second, c.selected) << c.name;
        // The sale follows the same rule.
        const Json sale = Sell_Option::frame(5, "1", account);
        EXPECT_EQ(sale[0]["d"][0]["group"], c.group) << c.name;
    }
}

// The scheme may be absent, a path after the port is dropped, and a missing port is returned as an
// empty text, not as a failed parse.
TEST(OlymptradeFrames, ProxyAddressesGiveHostAndPort)
{
    const struct {
        const char* address;
        std::string host, port;
    } cases[] = {
        {"http://10.0.0.5:8080", "10.0.0.5", "8080"},
        {"http://10.0.0.5", "10.0.0.5", ""},
        {"proxy.example:3128", "proxy.example", "3128"},
        {"https://proxy.example:3128/path", "proxy.example", "3128"},
    };
    for (const auto& c : cases) {
        // The result is optional, so ASSERT stops the test here before the lines below dereference
        // it.
        const auto parsed = parse_proxy(c.address);
        ASSERT_TRUE(parsed) << c.address;
        EXPECT_EQ(parsed->first, c.host) << c.address;
        EXPECT_EQ(parsed->second, c.port) << c.address;
    }
    // Only the "http" entry switches the proxy on: having no proxies at all, or just an "https"
    // entry, leaves it disabled.
    EXPECT_FALSE(websocket_proxy(std::nullopt).enabled());
    EXPECT_FALSE(websocket_proxy(Proxies{{"https", "http://10.0.0.5:8080"}}).enabled());
    const platform::ProxyConfig p = websocket_proxy(Proxies{{"http", "http://10.0.0.5:8080"}});
    EXPECT_EQ(p.host, "10.0.0.5");
    EXPECT_EQ(p.port, 8080);
    EXPECT_EQ(websocket_proxy(Proxies{{"http", "http://10.0.0.5"}}).port, 0);  // 80
}
