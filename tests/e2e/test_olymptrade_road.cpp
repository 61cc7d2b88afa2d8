// The road of a signal from end to end on Olymp Trade: an alert published on
// the trader's signal key over a real mosquitto reaches the real main window
// (offscreen), logged in through the real login thread with a captcha token,
// and becomes a digital option on the scripted broker's desk; it ends as one
// trade record and one row with the martingale lock released. Refusals give
// their exact texts, an unanswered order, an order on a link that is gone and
// a link lost during the result wait (at the wait's deadline) end the trade
// with a clear record, the
// login takes the account currency the broker names, the window's session
// start opens the live candle stream whose quotes keep the link alive, and
// SIGTERM ends the program while it is logged in.
#include "olymptrade_road.h"
#include "road_checks.h"
#include "signal_road_fixture.h"

#include "program_end.h"

#include "DuraZavuzovi/custom_list_widget.h"
#include "robot/buy_contract.h"

using namespace e2e;

using OlymptradeRoadTest = RoadTest<OlymptradeRoad>;

namespace {

struct ModeCase {
    const char* name;
    const char* mode;
    const char* other_mode;
    const char* group;
    long long account_id;  // the peer's account of that group
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

using OlymptradeTradeInMode = RoadInMode<OlymptradeRoad, ModeCase>;

const ModeCase kModes[] = {
    {"Practice", "PRACTICE", "REAL", "demo", 7002},
    {"Real", "REAL", "PRACTICE", "real", 7001},
};

}  // namespace

TEST_P(OlymptradeTradeInMode, BuyAndSellBecomeUpAndDownWithOneRecordAndOneRow)
{
    const ModeCase& c = GetParam();
    road->desk_outcomes(Json::array({8.5, -10}));

    signal("EURUSD", "buy");
    const Json up = next_order();
    ASSERT_FALSE(up.is_null());
    EXPECT_EQ(up["dir"], "up");
    EXPECT_EQ(up["pair"], "EURUSD");
    EXPECT_EQ(up["amount"], 10);
    EXPECT_EQ(up["duration"], 60);  // one minute
    EXPECT_EQ(up["group"], c.group);
    EXPECT_EQ(up["account_id"], c.account_id);
    ASSERT_TRUE(trades_done(1));

    auto records = stored(c.mode);
    ASSERT_EQ(records.size(), 1u);
    expect_completed(records[0], platform::py::str(up["order_id"]), "EURUSD", "call", now_text(), 8.5);
    EXPECT_TRUE(stored(c.other_mode).empty());
    EXPECT_FALSE(gv().martingale_lock.load());

    auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pair, "EURUSD");
    EXPECT_EQ(shown[0].signal, "CALL");
    EXPECT_EQ(shown[0].result_text, "+8.5");
    EXPECT_FALSE(shown[0].message_row);

    signal("GBPUSD", "sell");
    const Json down = next_order();
    ASSERT_FALSE(down.is_null());
    EXPECT_EQ(down["dir"], "down");
    EXPECT_EQ(down["pair"], "GBPUSD");
    EXPECT_NE(down["order_id"], up["order_id"]);
    ASSERT_TRUE(trades_done(2));

    records = stored(c.mode);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].SIGNAL, "put");
    EXPECT_DOUBLE_EQ(records[1].RESULT, -10);
    shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].pair, "GBPUSD");
    EXPECT_EQ(shown[0].signal, "PUT");
    EXPECT_EQ(shown[0].result_text, "-10.0");
    EXPECT_EQ(label("label_34"), "2");
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, OlymptradeTradeInMode, ::testing::ValuesIn(kModes),
                         test_support::ParamName());

namespace {

struct RefusalCase {
    const char* name;
    const char* symbol;
    const char* side;
    Json outcome;  // the desk's answer, or null: no order is placed
    std::string text;
    const char* recorded_side;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class OlymptradeRefusal : public OlymptradeRoadTest, public ::testing::WithParamInterface<RefusalCase> {};

const RefusalCase kRefusals[] = {
    {"BrokerAmountLimit", "EURUSD", "buy", "refuse", std::string(robot::kOverMaximum), "call"},
    {"NotListed", "XAUUSD", "sell", nullptr, robot::not_listed_text("XAUUSD"), "put"},
    // USDJPY pays 70 %, the filter asks 80 %.
    {"PayoutBelowFilter", "USDJPY", "buy", nullptr, std::string(robot::kPayoutBelowFilter), "call"},
};

}  // namespace

TEST_P(OlymptradeRefusal, GivesOneRecordAndOneRowWithTheExactText)
{
    const RefusalCase& c = GetParam();
    if (!c.outcome.is_null())
        road->desk_outcomes(Json::array({c.outcome}));
    signal(c.symbol, c.side);
    ASSERT_TRUE(trades_done(1));

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, now_text());
    EXPECT_EQ(records[0].PAIR, c.symbol);
    EXPECT_EQ(records[0].SIGNAL, c.recorded_side);
    EXPECT_EQ(records[0].EXP_DATE, c.text);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);

    const auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].message_row);
    EXPECT_EQ(shown[0].expiry, DuraZavuzovi::trade_row::clean_message(QString::fromStdString(c.text)).toStdString());
    EXPECT_EQ(road->desk_orders().size(), c.outcome.is_null() ? 0u : 1u);
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(gv().Start.load());
}

INSTANTIATE_TEST_SUITE_P(Texts, OlymptradeRefusal, ::testing::ValuesIn(kRefusals),
                         test_support::ParamName());

namespace {

class OlymptradeShortAnswers : public OlymptradeRoadTest {
protected:
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.settings[QStringLiteral("trade/answer_timeout_seconds")] = QStringLiteral("2");
        return config;
    }
};

}  // namespace

TEST_F(OlymptradeShortAnswers, AnUnansweredOrderEndsWithTheNoAnswerRecordAndTradingGoesOn)
{
    road->desk_outcomes(Json::array({"silent"}));
    signal("EURUSD", "buy");
    ASSERT_TRUE(trades_done(1));
    auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].EXP_DATE, robot::kNoAnswer);
    EXPECT_FALSE(gv().martingale_lock.load());

    signal("EURUSD", "sell");
    ASSERT_FALSE(next_order().is_null());  // the silent one's event came first
    ASSERT_FALSE(next_order().is_null());
    ASSERT_TRUE(trades_done(2));
    EXPECT_DOUBLE_EQ(stored("PRACTICE")[1].RESULT, 8.5);
}

using OlymptradeShortResultWait = ShortResultWaitRoadTest<OlymptradeRoad>;

// The link is lost while the trade awaits its result: the trade goes on
// waiting (a re-login to the account takes the wait over), and with no
// result by its deadline it ends with a clear record.
TEST_F(OlymptradeShortResultWait, ALinkLostDuringTheResultWaitKeepsTheTradeUntilItsDeadlineThenGivesAClearRecord)
{
    road->desk_outcomes(Json::array({"hold"}));
    signal("EURUSD", "buy");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null());
    EXPECT_TRUE(gv().martingale_lock.load());

    const auto dropped = broker().peer.call(Json{{"cmd", "drop"}});
    ASSERT_TRUE(dropped);
    EXPECT_GE((*dropped)["dropped"].get<int>(), 1);
    // The one-minute option and its second of grace.
    ASSERT_TRUE(trades_done(1, std::chrono::minutes(3)));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, platform::py::str(order["order_id"]));
    EXPECT_EQ(records[0].EXP_DATE, robot::kNoResult);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_FALSE(gv().martingale_lock.load());
}

TEST_F(OlymptradeRoadTest, TheSessionStartOpensTheCandleStreamWhoseQuotesKeepTheLinkAlive)
{
    broker().peer.call(Json{{"cmd", "quotes"}, {"interval_ms", 100}});
    road->window->Login_OK(true, QStringLiteral("Login OK"));
    const auto subscribed = pump_while([&] { return broker().peer.wait_frame(8); });
    ASSERT_TRUE(subscribed);
    EXPECT_EQ(Json::parse((*subscribed)["text"].get<std::string>())[0]["d"][0]["pair"], "Bitcoin");
    const Json candles = Json::parse(broker().peer.wait_frame(10)->at("text").get<std::string>());
    EXPECT_EQ(candles[0]["d"][0]["size"], 1);

    // Every quote frame stamps the broker link alive.
    gv().broker_connect_update.set(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([] { return gv().broker_connect_update.get().has_value(); }, 20000));
    EXPECT_FALSE(broker().client->get_realtime_candles("Bitcoin", 1).empty());
}

TEST_F(OlymptradeRoadTest, AnOrderOnALinkThatIsGoneIsRecordedAsNotSent)
{
    const auto dropped = broker().peer.call(Json{{"cmd", "drop"}});
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !broker().client->check_connect(); }, 20000));

    signal("EURUSD", "buy");
    ASSERT_TRUE(trades_done(1));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].EXP_DATE, robot::kNotSent);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_TRUE(road->desk_orders().empty());
    EXPECT_FALSE(gv().martingale_lock.load());
}

namespace {

// The broker keeps the trader's accounts in euros.
class EuroAccountsRoad : public OlymptradeRoad {
public:
    std::string start(test_support::TestEnv& env, const RoadConfig& config) override
    {
        std::string why = OlymptradeRoad::start(env, config);
        if (why.empty() &&
            !peer.call(Json{{"cmd", "accounts"},
                            {"accounts", Json::parse(R"([
                                {"account_id": 7001, "group": "real", "amount": 1000, "currency": "EUR"},
                                {"account_id": 7002, "group": "demo", "amount": 10000, "currency": "EUR"}])")}}))
            why = "the Olymp Trade peer took no accounts";
        return why;
    }
};

class OlymptradeEuroRoad : public RoadTest<EuroAccountsRoad> {
protected:
    void TearDown() override
    {
        RoadTest<EuroAccountsRoad>::TearDown();
        gv().currency.set(std::string());  // as at start-up
    }
};

}  // namespace

TEST_F(OlymptradeEuroRoad, TheLoginTakesTheCurrencyTheBrokerNamesAndTheDashboardShowsIt)
{
    EXPECT_EQ(gv().currency.get(), "EUR");
    road->window->Login_OK(true, QStringLiteral("Login OK"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return label("TotalAmount") == QStringLiteral("EUR10000.0"); }, 20000))
        << label("TotalAmount").toStdString();
}

// ---- the end of the program ----

// The program as it runs logged in to Olymp Trade, with the live candle
// stream going, until SIGTERM quits it the way closing its window does.
TEST(OlymptradeProgramEndRole, LoggedInWhenTheSignalComes)
{
    if (!test_support::in_role("olymptrade-logged-in"))
        GTEST_SKIP() << "a role for another test";
    run_logged_in_until_quit(std::make_unique<OlymptradeRoad>(), {}, [](BrokerRoad& broker) {
        auto& olymp = static_cast<OlymptradeRoad&>(broker);
        return pump_while([&] { return olymp.peer.wait_frame(8); }).has_value();
    });
}

TEST(OlymptradeProgramEnd, SigtermEndsItWhileLoggedIn)
{
    // A normal end takes a fraction of a second, a receive loop waited for
    // in vain twice takes 20 s.
    expect_sigterm_ends_it("olymptrade-logged-in", "OlymptradeProgramEndRole.LoggedInWhenTheSignalComes", 8000);
}
