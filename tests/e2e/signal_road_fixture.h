#pragma once
// The end-to-end fixture: the road of signal_road.h with one broker's part
// (Broker, a BrokerRoad), on a fixed clock in UTC (a moment with a fraction
// of a second, as real order dates have), boxes recorded instead of shown,
// trading armed; with readers for what the trader sees (the trade list and
// today's figures) and what the store holds. A broker's tests name theirs:
//
//   using QuotexRoadTest = e2e::RoadTest<e2e::QuotexRoad>;
//   TEST_F(QuotexRoadTest, ...) { signal("EURUSD", "buy"); auto order = next_order(); ... broker().peer ... }
#include "e2e/signal_road.h"
#include "startup/box_recorder.h"
#include "support/param_name.h"

#include "DuraZavuzovi/Widgets/circular_progress.h"
#include "DuraZavuzovi/custom_list_widget.h"
#include "platform/clock.h"
#include "robot/buy_contract.h"

#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

namespace e2e {

// 2024-05-01 12:00:00.250000 UTC.
inline platform::Clock::TimePoint fixed_now()
{
    return platform::Clock::TimePoint(std::chrono::seconds(1714564800) + std::chrono::milliseconds(250));
}

// One trade row as the trader sees it.
struct RowView {
    std::string pair;
    std::string signal;
    std::string order_date;
    std::string expiry;  // the expiry text, or the cleaned refusal text on a message row
    std::string result_text;
    bool message_row = false;
};

// Everything of the fixture but the choice of the broker.
class RoadTestBase : public ::testing::Test {
protected:
    // The road's configuration; tests change it before SetUp through this.
    virtual RoadConfig road_config() { return {}; }
    // Called once the road's folders exist, before anything is started or
    // logs in (road is set).
    virtual void road_made() {}

    // Brings the road up with the broker's part and arms trading.
    void start_road(std::unique_ptr<BrokerRoad> broker_road)
    {
        ASSERT_EQ(bring_up(std::move(broker_road)), "");
        ASSERT_TRUE(road->arm());
    }
    // Brings the road up with the broker's part, trading not armed: "" when
    // it is ready, else what failed (road is set either way).
    std::string bring_up(std::unique_ptr<BrokerRoad> broker_road)
    {
        setenv("TZ", "UTC", 1);
        tzset();
        // Each test is a program run of its own: no record id of an earlier
        // test is taken, also when the binary runs every test in one process.
        robot::forget_session_record_ids();
        clock = std::make_shared<platform::FixedClock>(fixed_now());
        platform::Clock::install(clock);
        road = std::make_unique<Road>(std::move(broker_road), road_config());
        road_made();
        return road->start();
    }

    void TearDown() override
    {
        road.reset();
        platform::Clock::install(nullptr);
    }

    // ---- publishing ----
    void signal(const std::string& symbol, const std::string& side)
    {
        ASSERT_TRUE(road->signal(symbol, side));
    }
    // Waits until the window has handled the text last published (by content).
    bool handled(const std::string& text)
    {
        const QString wanted = QString::fromStdString(text);
        return QTest::qWaitFor([&] { return !road->received.empty() && road->received.back() == wanted; }, 20000);
    }

    // ---- the peer ----
    Json next_order()
    {
        const auto order = pump_while([&] { return road->next_order(); });
        return order ? *order : Json(nullptr);
    }
    // Whether an order frame reached the peer (however it was answered).
    bool any_order_frame() { return road->broker_road().order_frame_seen(); }

    // ---- trades, store and list ----
    // Waits until the list holds n trade rows and every trade thread ended.
    bool trades_done(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        return QTest::qWaitFor([&] { return trade_rows() == n && road->trades_finished(); },
                               static_cast<int>(timeout.count()));
    }
    std::vector<interaction_with_database::TradeRow> stored(const std::string& mode)
    {
        return interaction_with_database::select_all_trade(std::string_view(mode));
    }
    QListWidget* list() const { return road->window->findChild<QListWidget*>(QStringLiteral("listWidget")); }
    int trade_rows() const
    {
        int n = 0;
        for (int i = 0; i < list()->count(); ++i)
            n += qobject_cast<DuraZavuzovi::CustomListWidget*>(list()->itemWidget(list()->item(i))) != nullptr;
        return n;
    }
    // Trade rows from the top.
    std::vector<RowView> rows() const
    {
        std::vector<RowView> out;
        for (int i = 0; i < list()->count(); ++i) {
            auto* row = qobject_cast<DuraZavuzovi::CustomListWidget*>(list()->itemWidget(list()->item(i)));
            if (!row)
                continue;
            auto* pair = row->findChild<QLabel*>(QStringLiteral("label"));
            out.push_back({pair ? pair->text().toStdString() : std::string("?"), row->signal().toStdString(),
                           row->orderData().toStdString(), row->expiryData().toStdString(),
                           row->result_text().toStdString(), row->is_message_row()});
        }
        return out;
    }
    // The first list item is the date row of today's run.
    std::string first_caption() const
    {
        auto* date = qobject_cast<DuraZavuzovi::CustomDateListItem*>(list()->itemWidget(list()->item(0)));
        return date ? date->caption().toStdString() : std::string();
    }
    QString label(const char* name) const
    {
        auto* l = road->window->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<no label>");
    }
    double win_percentage() const { return road->window->circularProgress->percentage(); }

    static std::string now_text() { return platform::py::datetime_text(fixed_now()); }

    std::shared_ptr<platform::FixedClock> clock;
    startup_test::BoxRecorder boxes;
    std::unique_ptr<Road> road;
};

template <class Broker>
class RoadTest : public RoadTestBase {
protected:
    void SetUp() override
    {
        auto part = std::make_unique<Broker>();
        broker_ = part.get();
        start_road(std::move(part));
    }

    // The broker's part of the road: its peer and what else its tests script.
    Broker& broker() { return *broker_; }

private:
    Broker* broker_ = nullptr;  // owned by the road
};

// A road test whose result waits end a second after a one-minute option's
// expiry: for trades whose result never comes.
template <class Broker>
class ShortResultWaitRoadTest : public RoadTest<Broker> {
protected:
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.settings[QStringLiteral("trade/result_grace_seconds")] = QStringLiteral("1");
        return config;
    }
};

// A road test run once per case, logged in on the account mode the case's
// `mode` names.
template <class Broker, class Case>
class RoadInMode : public RoadTest<Broker>, public ::testing::WithParamInterface<Case> {
protected:
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.account_mode = this->GetParam().mode;
        return config;
    }
};

}  // namespace e2e
