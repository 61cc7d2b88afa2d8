// A trade's result outlives the window's re-login. A one-minute trade waits
// for its result, held at the scripted broker, when the link is lost so that
// only the window's connection watch mends it: the client's own reconnect
// goes unanswered, the link stays silent for longer than the watch waits,
// and the window logs in again to the same account with a new client. The
// trade's wait goes on on that client, its order in flight in the history
// meanwhile, and:
// - the broker closes the order with a profit: one record with that profit,
//   its row and today's profit in the window, no record without a result;
// - the broker never closes it: once the trade's deadline has passed, one
//   record of a trade without a result in time.
// One line per broker in the case table.
#include "iqoption_road.h"
#include "olymptrade_road.h"
#include "pocketoption_road.h"
#include "quotex_road.h"
#include "road_checks.h"
#include "signal_road_fixture.h"
#include "store/store_fixture.h"
#include "window_login.h"

#include "DuraZavuzovi/custom_list_widget.h"
#include "chromedriver_lookup.h"
#include "core.h"
#include "DuraZavuzovi/workers.h"
#include "global_value.h"
#include "olymptrade_client/client_facade.h"
#include "platform/pytext.h"
#include "pocketoption_client/client_facade.h"
#include "quotex_client/client_facade.h"
#include "robot/buy_contract.h"

#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

using namespace e2e;

namespace {

struct ReloginCase {
    const char* name;
    std::function<std::unique_ptr<BrokerRoad>()> road;
    // Whether the session's new client `fresh` awaits the result of `order`
    // (the desk's event of it) now, so that the broker's close reaches the
    // trade; does not wait. None: the test does not look.
    std::function<bool(BrokerRoad& road, BrokerClient& fresh, const Json& order)> awaited_on;
};

void PrintTo(const ReloginCase& c, std::ostream* os)
{
    *os << c.name;
}

template <class Road>
std::function<std::unique_ptr<BrokerRoad>()> make()
{
    return [] { return std::make_unique<Road>(); };
}

// IQ Option: the new client asks the broker for the order on its own link.
bool iqoption_asks(BrokerRoad& road, BrokerClient&, const Json& order)
{
    auto& peer = dynamic_cast<IqOptionRoad&>(road).peer;
    const std::string id = platform::py::str(order["order_id"]);
    const auto on_another_link = [&](const Json& frame) {
        return frame["client"] != order["client"] && frame.value("text", std::string()).find(id) != std::string::npos;
    };
    return peer.wait_frame("get-order", on_another_link, std::chrono::milliseconds(0)).has_value();
}

// Quotex: both links of the new client carry the order, and keep its close.
bool quotex_claims(BrokerRoad&, BrokerClient& fresh, const Json& order)
{
    auto* client = dynamic_cast<quotex_client::Quotex*>(&fresh);
    return client && client->api()->carries_order(order["order_id"]) &&
           client->api_real()->carries_order(order["order_id"]);
}

// Olymp Trade: the new client awaits the deal's close.
bool olymptrade_claims(BrokerRoad&, BrokerClient& fresh, const Json& order)
{
    auto* client = dynamic_cast<olymptrade_client::Olymptrade*>(&fresh);
    const auto api = client ? client->api() : nullptr;
    return api && api->deals.expected(order["deal_id"]);
}

// Pocket Option: the new client knows the order, and keeps its deal's close.
bool pocketoption_claims(BrokerRoad&, BrokerClient& fresh, const Json& order)
{
    auto* client = dynamic_cast<pocketoption_client::PocketOption*>(&fresh);
    const auto api = client ? client->api() : nullptr;
    return api && api->buy_info.contains(order["order_id"]);
}

const ReloginCase kCases[] = {
    {"IqOption", make<IqOptionRoad>(), iqoption_asks},
    {"Quotex", make<QuotexRoad>(), quotex_claims},
    {"Olymptrade", make<OlymptradeRoad>(), olymptrade_claims},
    {"PocketOption", make<PocketOptionRoad>(), pocketoption_claims},
};

// The road logged in from the window's start page, as the trader does, so
// that the window's re-login logs in with the trader's own texts.
class ReloginRoad : public RoadTestBase, public ::testing::WithParamInterface<ReloginCase> {
protected:
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.log_in = [this](Road& road) {
            // As the program starts: its driver lookup (for a browser's
            // sign-in) has run before the trader logs in.
            core::install_chrome_driver(chromedriver_lookup::configured_or_path_driver,
                                        chromedriver_lookup::system_location_driver);
            return login.way()(road);
        };
        config.settings = {{"trade/result_grace_seconds", grace_seconds}};
        return config;
    }

    // Brings the road up and trades a signal whose result the broker holds,
    // awaited `grace` seconds past the trade's minute (order); then the link
    // is lost and stays silent for longer than the connection watch waits
    // (its stamps are the road's clock), so the window logs in again: once
    // the session's new client (fresh) has taken the trade's wait over, the
    // order is still in flight. Skipped for a road that cannot lose its link.
    void hold_an_order_through_a_relogin(const char* grace)
    {
        grace_seconds = grace;
        ASSERT_NO_FATAL_FAILURE(start_road(GetParam().road()));
        road->desk_outcomes(Json::array({"hold"}));
        ASSERT_NO_FATAL_FAILURE(signal("EURUSD", "buy"));
        order = next_order();
        ASSERT_FALSE(order.is_null()) << road->broker_road().transcript();
        if (!pump_while([&] { return road->broker_road().lose_link_for_relogin(); })) {
            // The held order closes, so that the trade ends at once.
            road->desk_close(0);
            GTEST_SKIP() << "the " << road->broker_road().name() << " road cannot lose its link for a re-login";
        }

        const std::shared_ptr<BrokerClient> old = road->client;
        const QThread* const earlier_login = road->window->_Login_thread.get();
        clock->advance(std::chrono::seconds(static_cast<int>(DuraZavuzovi::check_connect_gg::kAliveSeconds) + 1));
        // The window's re-login closes the old client, then starts a login of
        // its own; until then the broker lets none of the old client's own
        // reconnects through.
        ASSERT_TRUE(QTest::qWaitFor([&] { return road->window->_Login_thread.get() != earlier_login; }, 120000))
            << "the window did not begin to log in again\n" << road->broker_road().transcript();
        road->broker_road().relogin_begun();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                fresh = gv().login_session->login_broker.get();
                return fresh && fresh != old && gv().login_ok.load() == 1 && !road->window->relogin_running;
            },
            120000))
            << "the window did not log in again\n" << road->broker_road().transcript();
        road->client = fresh;  // the road closes it
        EXPECT_TRUE(old->closed()) << "the re-login left the old client open";
        EXPECT_TRUE(login.boxes.empty()) << login.boxes.front().text.toStdString();
        if (const auto& awaited_on = GetParam().awaited_on) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return awaited_on(road->broker_road(), *fresh, order); }, 60000))
                << "the new client does not await the order's result\n" << road->broker_road().transcript();
        }
        EXPECT_TRUE(stored("PRACTICE").empty()) << "the trade was recorded before its result or its deadline";
        EXPECT_EQ(in_flight(), 1);
    }
    bool held_through_a_relogin() const { return !HasFatalFailure() && !IsSkipped(); }

    // Orders in flight in the account's history (-1: no such table).
    long long in_flight() const { return store_test::Peek(global_value::get_db()).count("trade_in_flight"); }

    std::string order_id() const { return platform::py::str(order["order_id"]); }

    const char* grace_seconds = "300";
    WindowLogin login;
    Json order;  // the desk's event of the held order
    std::shared_ptr<BrokerClient> fresh;
};

}  // namespace

TEST_P(ReloginRoad, ACloseAfterTheReloginIsRecordedOnceWithItsProfit)
{
    hold_an_order_through_a_relogin("300");
    if (!held_through_a_relogin())
        return;

    ASSERT_EQ(road->desk_close(5), 1);
    ASSERT_TRUE(trades_done(1)) << road->broker_road().transcript();
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u) << road->broker_road().transcript();
    expect_completed(records[0], order_id(), "EURUSD", "call", now_text(),
                     platform::py::datetime_text(clock->now()), 5);
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pair, "EURUSD");
    EXPECT_FALSE(shown[0].message_row);
    EXPECT_EQ(shown[0].result_text, "+5.0");
    EXPECT_EQ(label("TotalProfit"), QStringLiteral("5.00") + QString::fromStdString(gv().currency.get()).toUpper());
    EXPECT_EQ(in_flight(), 0);
    EXPECT_FALSE(gv().martingale_lock.load());
}

TEST_P(ReloginRoad, WithoutACloseTheTradeWaitsOnTheNewClientUntilItsDeadline)
{
    // The deadline lies well past the re-login: a minute and half a minute.
    hold_an_order_through_a_relogin("30");
    if (!held_through_a_relogin())
        return;

    ASSERT_TRUE(QTest::qWaitFor([&] { return trade_rows() == 1 && road->trades_finished(); }, 240000))
        << road->broker_road().transcript();
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u) << road->broker_road().transcript();
    EXPECT_EQ(records[0].order_id, order_id());
    EXPECT_EQ(records[0].PAIR, "EURUSD");
    EXPECT_EQ(records[0].ORDER_DATE, now_text());
    EXPECT_EQ(records[0].EXP_DATE, std::string(robot::kNoResult));
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].message_row);
    const QString text = QString::fromStdString(std::string(robot::kNoResult));
    EXPECT_EQ(shown[0].expiry, DuraZavuzovi::trade_row::clean_message(text).toStdString());
    EXPECT_EQ(in_flight(), 0);
    EXPECT_FALSE(gv().martingale_lock.load());
}

INSTANTIATE_TEST_SUITE_P(Brokers, ReloginRoad, ::testing::ValuesIn(kCases), test_support::ParamName());
