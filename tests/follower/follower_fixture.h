#pragma once
// The copy-trade follower against the scripted brokers: an isolated
// environment, the shared state back at its start values around each test,
// the trade list and the error boxes recorded, the copies' texts collected,
// and connected clients of the IQ Option, Olymp Trade and Pocket Option
// peers on demand. Copies are placed on the follower's account in PRACTICE.
#include "diroderorir/vo_vavive.h"
#include "global_value.h"
#include "interaction_with_database.h"
#include "interaction_with_server.h"
#include "login_object.h"
#include "olymptrade_client/client_facade.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/pytext.h"
#include "pocketoption_client/client_facade.h"
#include "pocketoption_client/global_value.h"
#include "pocketoption_client/ws/chanels/auth.h"
#include "robot/buy_contract.h"
#include "robot/digital.h"
#include "robot/follower_thread.h"
#include "startup/box_recorder.h"
#include "support/iqoption_peer.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/olymptrade_peer.h"
#include "support/peer_process.h"
#include "support/pocketoption_peer.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/time_zone.h"
#include "support/trade_list_signal.h"
#include "support/trading_state.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace follower_test {

using platform::Json;
using namespace std::chrono_literals;

inline constexpr const char* kFollower = "follower@example.test";
inline constexpr const char* kLeader = "leader@example.test";
inline constexpr const char* kNick = "trader1";
inline constexpr const char* kPassword = "S3cret-pw";

// The digital instrument id of an option on `asset_id` ("C" or "P" or any
// letter) that expires `seconds_ahead` from now (the program's clock, UTC,
// on a whole minute at or after that moment).
inline std::string instrument(long long asset_id, const std::string& letter, long long seconds_ahead)
{
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    const long long at = ((now + seconds_ahead + 59) / 60) * 60;
    const std::time_t t = static_cast<std::time_t>(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dD%H%M", &utc);
    return "do" + std::to_string(asset_id) + "A" + stamp + "00T1M" + letter + "SPT";
}

// Every text a trade-text thread emitted, in order (collected on its thread).
class Texts {
public:
    void watch(robot::digital::TradeTextThread& thread)
    {
        QObject::connect(&thread, &robot::digital::TradeTextThread::send_return_text_to_TradingLists,
                         [this](const QString& text) {
                             {
                                 std::lock_guard lock(mutex_);
                                 texts_.push_back(text.toStdString());
                             }
                             came_.notify_all();
                         });
    }
    std::vector<std::string> all() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    // Waits until `count` texts came; false when the timeout passed first.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return came_.wait_for(lock, timeout, [&] { return texts_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable came_;
    std::vector<std::string> texts_;
};

// The vendor's server as a local HTTPS peer taking the copy reports, and
// Node's crypto reading them back.
class Vendor {
public:
    // Starts both peers and points the vendor base address at the server.
    bool start(test_support::TestEnv& env)
    {
        env.set("tls/ca_bundle", QString::fromStdString(test_support::TestCa::instance().ca_file()));
        if (!server.start() || !check.start())
            return false;
        for (const char* path : {"/follower/follower_active_trade.php", "/leader/leader_history.php"})
            server.call(Json{{"cmd", "route"}, {"method", "POST"}, {"path", path}, {"body", "ok"}});
        global_value::state().base.set("https://127.0.0.1:" + std::to_string(server.port("https_port")));
        return true;
    }
    // From now on every request is taken and never answered; each one is
    // announced by a "request" event of the server.
    void stop_answering()
    {
        server.call(Json{{"cmd", "route"}, {"path", "/*"}, {"hold", true}, {"notify", true}});
    }
    // From now on every request is answered "ok", `delay` after it arrived
    // (unless the client has given up by then).
    void answer_after(std::chrono::milliseconds delay)
    {
        server.call(Json{{"cmd", "route"}, {"path", "/*"}, {"body", "ok"}, {"delay_ms", delay.count()}});
    }
    // The server's records of the requests to a script, in order of arrival
    // (with the peer's count of when each came and was answered).
    std::vector<Json> requests(const std::string& path)
    {
        const auto reply = server.call(Json{{"cmd", "requests"}, {"path", path}});
        return reply ? (*reply)["requests"].get<std::vector<Json>>() : std::vector<Json>{};
    }
    // The messages posted to a script, decrypted, in order.
    std::vector<Json> reports(const std::string& path)
    {
        std::vector<Json> out;
        const std::string& key = global_value::state().key;
        const std::string key64 = QByteArray(key.data(), static_cast<int>(key.size())).toBase64().toStdString();
        for (const Json& request : requests(path)) {
            const Json& form = request["form"];
            const auto plain = check.call(Json{{"cmd", "decrypt"}, {"key_base64", key64}, {"ciphertext", form[0][1]},
                                               {"iv", form[1][1]}, {"tag", form[2][1]}});
            if (plain && (*plain)["ok"].get<bool>())
                out.push_back(Json::parse((*plain)["plaintext"].get<std::string>()));
        }
        return out;
    }

    test_support::PeerProcess server{"http_peer.js"};
    test_support::PeerProcess check{"vendor_check.js"};
};

struct Row {
    std::string order_id, pair, signal, order_date, expiry;
    double result = 0;
};

inline void reset_follower_state()
{
    test_support::reset_money_management();
    auto& st = global_value::state();
    st.martingal_check.set(false);
    st.martingal_check_Manual_Martingale.set(false);
    st.trade_minute = 1;
    st.martingale_lock = false;
    st.is_doing_reconnect = false;
    st.setting_winrate.set(80);
    st.winrate.set(std::make_shared<const global_value::WinrateTable>(Json::object()));
    st.sent_tableWidget_signal.set(nullptr);
    st.ID_MAPPING.clear();
    st.low_tmp_id.clear();
    st.copied_positions.clear();
    st.leader_closed.clear();
    st.email_nickname_pair.set({});
    st.I_want_money.set(nullptr);
    st.I_want_money_olymptrade.set(nullptr);
    st.base.set("");
    test_support::log_out();
    st.login_session->login_broker.set(nullptr);
    robot::forget_session_record_ids();
    interaction_with_server::allow_retries();
}

class FollowerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_follower_state();
        env.set("trade/answer_timeout_seconds", "10");
        env.set("iqoption/connect_timeout_seconds", "15");
        env.set("iqoption/reply_timeout_seconds", "5");
        env.set("olymptrade/connect_timeout_seconds", "15");
        env.set("olymptrade/reply_timeout_seconds", "5");
        env.set("pocketoption/host", "127.0.0.1");
        env.set("pocketoption/auth_timeout_seconds", "10");
        env.set("pocketoption/reply_timeout_seconds", "10");
        pocketoption_client::global_value::set_wait_connect_sec(10);
        list.install();
        QObject::connect(&list, &test_support::TradeListSignal::row,
                         [this](const QString& a, const QString& b, const QString& c, const QString& d,
                                const QString& e, double f) {
                             std::lock_guard lock(rows_mutex);
                             rows_.push_back({a.toStdString(), b.toStdString(), c.toStdString(), d.toStdString(),
                                              e.toStdString(), f});
                         });
        global_value::state().email_nickname_pair.update([](auto& pairs) { pairs[kLeader] = kNick; });
    }
    void TearDown() override
    {
        robot::FollowerThreads::instance().stop_all(30s);
        if (olymp)
            olymp->close();
        if (pocket)
            pocket->close();
        if (iq)
            iq->close();
        reset_follower_state();
        pocketoption_client::global_value::set_wait_connect_sec(2);
    }

    // ---- the follower's session ----
    void log_in(const std::string& broker, std::shared_ptr<BrokerClient> client)
    {
        test_support::log_in(broker, kFollower);
        global_value::state().login_session->login_broker.set(std::move(client));
        interaction_with_database::create_trade_tables();
        robot::digital::take_follower_clients_from_session();
    }
    void set_winrate(Json table)
    {
        global_value::state().winrate.set(std::make_shared<const global_value::WinrateTable>(std::move(table)));
    }

    // ---- the scripted brokers ----
    std::shared_ptr<olymptrade_client::Olymptrade> start_olymp()
    {
        EXPECT_TRUE(olymp_peer.start()) << olymp_peer.error();
        olymp_peer.apply_settings(env);
        return connect_olymp();
    }
    // A new connection to the running Olymp Trade peer.
    std::shared_ptr<olymptrade_client::Olymptrade> connect_olymp()
    {
        const std::string session = olymp_peer.add_session();
        olymptrade_client::FacadeOptions options;
        options.set_ssid = session;
        options.auto_logout = false;
        olymp = std::make_shared<olymptrade_client::Olymptrade>(kFollower, kPassword, options);
        const auto [ok, reason] = olymp->connect();
        EXPECT_TRUE(ok) << reason;
        olymp_peer.call(Json{{"cmd", "desk"}, {"on", true}});
        return olymp;
    }
    std::shared_ptr<pocketoption_client::PocketOption> start_pocket(int close_ms = 200)
    {
        EXPECT_TRUE(pocket_peer.start()) << pocket_peer.error();
        pocket_peer.apply_settings(env);
        const std::string frame = pocketoption_client::ws::chanels::authorization_frame("po-session", 1, 4242);
        pocket = std::make_shared<pocketoption_client::PocketOption>(frame, std::nullopt, false, pocket_peer.url(), 10);
        const auto [ok, reason] = pocket->connect();
        EXPECT_TRUE(ok) << reason;
        pocket_peer.desk(true, close_ms);
        return pocket;
    }
    std::shared_ptr<diroderorir::VO_Vavive> start_iq()
    {
        EXPECT_TRUE(iq_peer.start()) << iq_peer.error();
        iq_peer.apply_settings(env);
        iq = connect_iq(kFollower);
        iq_peer.call(Json{{"cmd", "desk"}, {"on", true}});
        return iq;
    }
    std::shared_ptr<diroderorir::VO_Vavive> connect_iq(const std::string& email)
    {
        diroderorir::ConnectOptions options;
        options.auto_logout = false;
        auto client = std::make_shared<diroderorir::VO_Vavive>(email, kPassword, options);
        const auto [ok, reason] = client->connect();
        EXPECT_TRUE(ok) << reason;
        return client;
    }

    // ---- records ----
    // A copied-trade record of the leader's trade with its own id.
    Json copy_record(const std::string& instrument_id, const Json& extra = Json::object()) const
    {
        Json js{{"id", 9001},
                {"open_time_millisecond", platform::time_seconds() * 1000 - 1500},
                {"instrument_id", instrument_id},
                {"amount", 25},
                {"email", kLeader}};
        for (const auto& [k, v] : extra.items())
            js[k] = v;
        return js;
    }

    // Starts the thread and waits for its end (false: still running at the deadline).
    static bool run(robot::FollowerThread& thread, std::chrono::milliseconds limit = 60s)
    {
        thread.start();
        return thread.wait(static_cast<unsigned long>(limit.count()));
    }

    // Runs a copy while the vendor's server is down: it takes every request
    // and never answers (`takes_requests`), or it refuses every connection.
    // With a server that takes requests, `at_first_request` runs as soon as
    // the copy's first question about its result (its commission) arrived,
    // the copy still waiting for the answer. True
    // when the copy ended; one that did not is ended by stopping every
    // insisting request.
    bool run_with_vendor_down(robot::FollowerThread& thread, bool takes_requests,
                              const std::function<void()>& at_first_request = [] {})
    {
        Vendor vendor;
        const test_support::LoopbackPort refusing(test_support::LoopbackPort::Mode::Bound);
        if (takes_requests) {
            EXPECT_TRUE(vendor.start(env));
            vendor.stop_answering();
        } else {
            global_value::state().base.set("https://127.0.0.1:" + std::to_string(refusing.port()));
        }
        thread.start();
        if (takes_requests) {
            EXPECT_TRUE(vendor.server.wait_event("request", 60s, [](const Json& request) {
                return request.value("path", "") == "/leader/leader_info.php";
            })) << "the copy never asked the vendor's server for its commission";
            at_first_request();
        }
        const bool ended = thread.wait(60000);
        if (!ended) {
            interaction_with_server::stop_retries();
            thread.wait();
            interaction_with_server::allow_retries();
        }
        return ended;
    }

    // A live copy with `record` while the vendor's server is down, once as a
    // server that takes requests and never answers and once as one that
    // refuses connections: the copy's record is stored before the server is
    // asked for its commission, every call to the server ends at its bound,
    // and the copy is recorded and counted without a commission, with a log
    // line for each call the server did not answer. record(n) is the n-th
    // copy's record; each copy closes with `profit`. The bound of each call
    // of a copy to the server, commission query or report, is 1 s here.
    void copy_live_with_vendor_down(const std::function<Json(int)>& record, double profit)
    {
        auto& st = global_value::state();
        env.set("vendor/copy_timeout_seconds", "1");
        env.set("follower/report_timeout_seconds", "1");
        st.Account_Mode.set("REAL");
        int n = 0;
        for (const bool takes_requests : {true, false}) {
            SCOPED_TRACE(takes_requests ? "the server takes requests and never answers"
                                        : "the server refuses connections");
            ++n;
            test_support::LogCapture log(test_support::LogCapture::Levels::AsTheyAre);
            robot::digital::Buy_low thread(record(n));
            std::size_t stored_when_asked = 0;
            ASSERT_TRUE(run_with_vendor_down(thread, takes_requests,
                                             [&] { stored_when_asked = copies("REAL").size(); }));
            if (takes_requests) {
                EXPECT_EQ(stored_when_asked, static_cast<std::size_t>(n))
                    << "the record waited for the vendor's server";
            }

            const auto stored = copies("REAL");
            ASSERT_EQ(stored.size(), static_cast<std::size_t>(n));
            EXPECT_EQ(stored.back().id, thread.follower_id);
            EXPECT_EQ(stored.back().profit, profit);
            EXPECT_EQ(stored.back().commission, 0);
            const auto statistics = interaction_with_database::select_realtime("REAL", kNick);
            ASSERT_TRUE(statistics);
            EXPECT_EQ(statistics->all_trade, n);
            EXPECT_EQ(statistics->commission, 0);
            EXPECT_EQ(log.lines_with("no commission for the copy " + platform::py::str(thread.follower_id)).size(),
                      1u);
            EXPECT_EQ(log.lines_with("its statistics keep the commission they had").size(), 1u);
            EXPECT_EQ(log.lines_with("history report of the copy " + platform::py::str(thread.follower_id)).size(),
                      1u);
        }
        EXPECT_TRUE(copies("PRACTICE").empty());
        EXPECT_EQ(boxes.count(), 0u);
    }

    std::vector<interaction_with_database::CopiedTrade> copies(const std::string& mode = "PRACTICE") const
    {
        return interaction_with_database::select_all_copied_trade(mode);
    }
    std::vector<interaction_with_database::TradeRow> trades(const std::string& mode = "PRACTICE") const
    {
        return interaction_with_database::select_all_trade(mode);
    }
    std::vector<Row> rows() const
    {
        std::lock_guard lock(rows_mutex);
        return rows_;
    }

    test_support::ScopedTimeZone utc_{"UTC"};
    test_support::TestEnv env;
    startup_test::BoxRecorder boxes;
    test_support::TradeListSignal list;
    test_support::IqOptionPeer iq_peer;
    test_support::OlymptradePeer olymp_peer;
    test_support::PocketOptionPeer pocket_peer;
    std::shared_ptr<diroderorir::VO_Vavive> iq;
    std::shared_ptr<olymptrade_client::Olymptrade> olymp;
    std::shared_ptr<pocketoption_client::PocketOption> pocket;

private:
    mutable std::mutex rows_mutex;
    std::vector<Row> rows_;
};

// Copies on the follower's IQ Option account, logged in on the scripted
// broker, with the vendor's server taking their reports.
class IqOptionCopyTest : public FollowerTest {
protected:
    void SetUp() override
    {
        FollowerTest::SetUp();
        ASSERT_TRUE(vendor.start(env));
        log_in("IQ Option", start_iq());
        ASSERT_EQ(global_value::state().I_want_money.get(), iq);
    }

    Vendor vendor;
};

}  // namespace follower_test
