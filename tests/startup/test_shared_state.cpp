// The shared state's start values, the settings it starts from, the session
// record and the rules for concurrent use (whole values, the payout table
// read without inserting).
#include "global_value.h"
#include "login_object.h"
#include "support/test_env.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using global_value::SharedState;

TEST(SharedState, StartValues)
{
    // Has to come before the state is built, because SharedState takes some start values, such as
    // quotex_host and signal_key, from the settings in its constructor.
    test_support::TestEnv env;
    SharedState s;
    EXPECT_EQ(s.version, "5.1");
    EXPECT_FALSE(s.proxies.get().has_value());
    EXPECT_EQ(s.Account_Mode.get(), "PRACTICE");
    EXPECT_EQ(s.currency.get(), "");
    EXPECT_FALSE(s.Balance.get());
    EXPECT_FALSE(s.start_balance_value.get());
    EXPECT_EQ(s.global_email.get(), "");
    EXPECT_EQ(s.global_password.get(), "");
    EXPECT_EQ(s.login_ok, -1);
    EXPECT_EQ(s.return_message.get(), "");
    EXPECT_FALSE(s.check_connect_ok);
    EXPECT_FALSE(s.is_doing_reconnect);
    EXPECT_FALSE(s.testnet);
    EXPECT_FALSE(s.kill_thread);
    EXPECT_FALSE(s.token.get());
    EXPECT_FALSE(s.quotex_larvael_session.get());
    EXPECT_EQ(s.quotex_host.get(), "qxbroker.com");
    EXPECT_TRUE(s.quotex_cookies_dict.get().empty());
    EXPECT_FALSE(s.quotex_recaptcha.get());
    EXPECT_FALSE(s.raw_Quotex_check_user_data.get());
    EXPECT_EQ(s.olymptrade_QSet.get(), nullptr);
    EXPECT_EQ(s.quotex_QSet.get(), nullptr);
    EXPECT_EQ(s.pocketoption_QSet.get(), nullptr);
    EXPECT_FALSE(s.Deriv_option_loginid.get());
    EXPECT_EQ(s.broker_icon.get(), "");
    EXPECT_FALSE(s.chrome_path.get());
    EXPECT_EQ(s.QSet.get(), nullptr);

    EXPECT_EQ(s.BaseAmount, 10.0);
    EXPECT_EQ(s.multiplayer, 2.0);
    EXPECT_EQ(s.step, 1);
    EXPECT_FALSE(s.martingal_check.get().has_value());
    EXPECT_FALSE(s.martingal_check_Manual_Martingale.get().has_value());
    // Eight slots that exist but are empty: a stake that was not entered is an empty optional and
    // can be told from a stake of 0.
    const auto manual = s.Manual_Martingale_aount.get();
    EXPECT_EQ(manual.size(), 8u);
    for (const auto& stake : manual)
        EXPECT_FALSE(stake.has_value());
    EXPECT_EQ(s.trade_minute, 1);
    EXPECT_EQ(s.profit_filter, 80.0);
    EXPECT_TRUE(s.profit_filter_check);
    EXPECT_FALSE(s.stop_loss_and_stop_profit_check);
    EXPECT_EQ(s.stop_loss, 0.0);
    EXPECT_EQ(s.take_profit, 0.0);
    EXPECT_FALSE(s.Period_check_news_click.get().has_value());
    EXPECT_TRUE(s.news_impactTitle.get().empty());
    EXPECT_EQ(s.pause_time, 20);
    EXPECT_FALSE(s.chat_id.get().has_value());

    EXPECT_EQ(s.loss_count, 0);
    EXPECT_EQ(s.martingal_check_Manual_Martingale_loss_count, 0);
    EXPECT_FALSE(s.martingale_lock);
    EXPECT_FALSE(s.Start);
    EXPECT_FALSE(s.Period_check_news_pause);
    EXPECT_TRUE(s.leverage_fail.get().empty());
    // The table starts as an empty object behind a valid pointer, so a reader may look something
    // up before a first table has arrived. The check is fatal because the next lines dereference
    // the pointer.
    ASSERT_NE(s.winrate.get(), nullptr);
    EXPECT_TRUE(s.winrate.get()->is_object());
    EXPECT_TRUE(s.winrate.get()->empty());
    EXPECT_FALSE(s.setting_winrate.get().has_value());
    EXPECT_FALSE(s.broker_connect_update.get().has_value());
    EXPECT_FALSE(s.PINGRESP.get().has_value());
    EXPECT_EQ(s.max_delay, 3);

    EXPECT_EQ(s.signal_key.get(), "");
    EXPECT_FALSE(s.proSignal_selected);
    EXPECT_TRUE(s.tradingView_selected);
    EXPECT_EQ(s.privateSignal_text.get(), "");
    EXPECT_EQ(s.mqtt_client.get(), nullptr);
    EXPECT_FALSE(s.get_signal.get());
    EXPECT_TRUE(s.mt5_connect_check);
    EXPECT_FALSE(s.sent_tableWidget_signal.get());
    EXPECT_FALSE(s.update_balance_all_range.get());

    EXPECT_EQ(s.Signal_Mode, "DEMO");
    EXPECT_TRUE(s.Signal_Trace_Email.get().empty());
    EXPECT_TRUE(s.signal_last_timestamp.get().empty());
    EXPECT_TRUE(s.ID_MAPPING.get().empty());
    EXPECT_TRUE(s.low_tmp_id.get().empty());
    EXPECT_TRUE(s.email_nickname_pair.get().empty());
    EXPECT_EQ(s.I_want_money.get(), nullptr);
    EXPECT_EQ(s.I_want_money_olymptrade.get(), nullptr);
    EXPECT_EQ(s.close_thread_raise, "Close Thread");
    EXPECT_EQ(s.db_name, "");
    // A successful tryLock shows that the mutex starts free. It must be unlocked again, since
    // destroying a locked QMutex is undefined behaviour.
    EXPECT_TRUE(s.Log_View_TableWidget_mutex.tryLock());
    s.Log_View_TableWidget_mutex.unlock();
    EXPECT_TRUE(s.Log_View_Trade_mutex.tryLock());
    s.Log_View_Trade_mutex.unlock();

    // The session record exists from the start and only its fields are empty, so other code can
    // reach through login_session before a login.
    ASSERT_NE(s.login_session, nullptr);
    EXPECT_FALSE(s.login_session->broker_name.get());
    EXPECT_EQ(s.login_session->login_broker.get(), nullptr);
    EXPECT_FALSE(s.login_session->Email.get());
}

TEST(SharedState, BrokerNames)
{
    // Read through the class, without an object. The exact spelling matters, as the session record
    // holds the broker as text too ("IQ Option", "Quotex").
    EXPECT_EQ(SharedState::broker_name_VO_VAVIVE, "IQ Option");
    EXPECT_EQ(SharedState::broker_name_Olymp_Trade, "Olymp Trade");
    EXPECT_EQ(SharedState::broker_name_Pocket_option, "Pocket Option");
    EXPECT_EQ(SharedState::broker_name_Quotex, "Quotex");
    EXPECT_EQ(SharedState::broker_name_Binance, "Binance");
    EXPECT_EQ(SharedState::broker_name_Deriv_option, "Deriv");
}

TEST(SharedState, StartValuesFromSettings)
{
    // The first two fields are the settings that go in, the last two the values expected in base
    // and follower_version_check.
    struct Row {
        const char* base_setting;
        const char* version_setting;
        const char* base;
        const char* version_check;
    };
    const Row rows[] = {
        {"", "", "", ""},  // no vendor server: the version check is skipped
        {"https://vendor.test", "", "https://vendor.test", "https://vendor.test/v.txt"},
        {"https://vendor.test/", "", "https://vendor.test", "https://vendor.test/v.txt"},
        {"https://vendor.test//", "", "https://vendor.test", "https://vendor.test/v.txt"},
        {"https://vendor.test", "https://other.test/version.txt", "https://vendor.test",
         "https://other.test/version.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.base_setting);
        test_support::TestEnv env;
        env.set("vendor/base", row.base_setting);
        env.set("vendor/version_url", row.version_setting);
        env.set("vendor/envelope_key", "0123456789abcdef0123456789abcdef");
        env.set("mqtt/default_topic", "signals/free");
        env.set("quotex/host", "quotex.test");
        // Built only after all settings are written, because the values are taken once at
        // construction.
        SharedState s;
        EXPECT_EQ(s.base.get(), row.base);
        EXPECT_EQ(s.follower_version_check, row.version_check);
        EXPECT_EQ(s.key, "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(s.signal_key.get(), "signals/free");
        EXPECT_EQ(s.quotex_host.get(), "quotex.test");
    }
}

TEST(SharedState, VersionAddressKeepsTheStartValueOfBase)
{
    test_support::TestEnv env;
    env.set("vendor/base", "https://vendor.test");
    SharedState s;
    // The version address was put together in the constructor, so a later change of base does not
    // reach it. Code that moves the base must not expect the version check to follow.
    s.base.set("https://moved.test");
    EXPECT_EQ(s.follower_version_check, "https://vendor.test/v.txt");
}

TEST(SharedState, ProcessWideStateIsOneObject)
{
    EXPECT_EQ(&global_value::state(), &global_value::state());
    // The raw pointer is kept to show that setting a field changes the record in place and does
    // not put a new record in its stead.
    auto* record = global_value::state().login_session.get();
    global_value::state().login_session->broker_name.set("Binance");
    EXPECT_EQ(global_value::state().login_session.get(), record);
    // This state is shared by the whole test process, so the field is emptied again for the tests
    // that run afterwards.
    global_value::state().login_session->broker_name.set(std::nullopt);
}

TEST(SharedState, WinrateLookupNeverInserts)
{
    SharedState s;
    auto table = platform::Json::parse(R"({"EURUSD": {"turbo": 85, "binary": 80}, "GBPUSD": {}})");
    s.winrate.set(std::make_shared<const platform::Json>(table));
    // Holding this pointer keeps the table alive: winrate_find returns a pointer into the table,
    // and turbo would dangle if the table were replaced and released.
    const auto current = s.winrate.get();
    const platform::Json* turbo = global_value::winrate_find(*current, {"EURUSD", "turbo"});
    ASSERT_NE(turbo, nullptr);
    EXPECT_EQ(*turbo, 85);
    EXPECT_EQ(global_value::winrate_find(*current, {"USDJPY"}), nullptr);
    EXPECT_EQ(global_value::winrate_find(*current, {"USDJPY", "turbo"}), nullptr);
    // The path goes on below the number 85, which has no members. The lookup answers with null
    // here just as it does for a missing key.
    EXPECT_EQ(global_value::winrate_find(*current, {"EURUSD", "turbo", "deeper"}), nullptr);
    // A key that is present with an empty object counts as found, so a result that is not null
    // does not mean there are payouts below it.
    EXPECT_NE(global_value::winrate_find(*current, {"GBPUSD"}), nullptr);
    EXPECT_EQ(*s.winrate.get(), table);  // nothing was added by the misses
}

TEST(SharedState, ReaderKeepsTheTableItTookWhileItIsReplaced)
{
    SharedState s;
    s.winrate.set(std::make_shared<const platform::Json>(platform::Json{{"EURUSD", {{"turbo", 85}}}}));
    const auto taken = s.winrate.get();
    // set swaps the pointer and leaves the old table untouched. The reader still finds EURUSD in
    // the table it took, while a new get() sees the empty one.
    s.winrate.set(std::make_shared<const platform::Json>(platform::Json::object()));
    ASSERT_NE(global_value::winrate_find(*taken, {"EURUSD", "turbo"}), nullptr);
    EXPECT_EQ(global_value::winrate_find(*s.winrate.get(), {"EURUSD"}), nullptr);
}

TEST(SessionRecord, FreshRecordIsEmptyAndFieldsChangeWhole)
{
    login_object::login_session record;
    EXPECT_FALSE(record.broker_name.get());
    EXPECT_FALSE(record.Email.get());
    EXPECT_EQ(record.login_broker.get(), nullptr);

    login_object::login_session given("IQ Option", nullptr, "trader@example.test");
    EXPECT_EQ(given.broker_name.get(), "IQ Option");
    EXPECT_EQ(given.Email.get(), "trader@example.test");
}

TEST(SessionRecord, ClientTakenByAThreadOutlivesTheClearedField)
{
    // The client family is defined elsewhere; a stand-in object with a
    // counting deleter is enough to watch the ownership.
    static int stand_in;
    // Declared before the record, so it is destroyed after it; the deleter writes to this counter
    // through a reference.
    int released = 0;
    login_object::login_session record("Quotex");
    // The cast pointer is only compared and never dereferenced. The deleter of its own is
    // essential: the object is a static int, so it must be counted and not deleted.
    record.login_broker.set(std::shared_ptr<BrokerClient>(reinterpret_cast<BrokerClient*>(&stand_in),
                                                          [&](BrokerClient*) { ++released; }));
    std::shared_ptr<BrokerClient> taken = record.login_broker.get();
    record.login_broker.set(nullptr);  // a failed login clears the field
    EXPECT_EQ(record.login_broker.get(), nullptr);
    EXPECT_EQ(record.broker_name.get(), "Quotex");
    // The field is empty, but the reference in taken still holds the client. A thread that has
    // fetched the client can therefore finish its work after the field was cleared.
    EXPECT_EQ(released, 0);
    EXPECT_EQ(taken.get(), reinterpret_cast<BrokerClient*>(&stand_in));
    // Drops the last reference, and only now does the deleter run, exactly once.
    taken.reset();
    EXPECT_EQ(released, 1);
}

TEST(SharedState, ConcurrentWritersAndReadersSeeWholeValues)
{
    SharedState s;
    // The two texts differ in letter and length, so a mixture of both, or one with the other's
    // length, equals neither and is counted as torn.
    const std::string a(4096, 'a');
    const std::string b(8192, 'b');
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < 20000; ++i) {
                // The writers work in opposite phase: for i = 0 writer 0 stores b and writer 1
                // stores a, so they keep replacing each other's value.
                s.return_message.set(((i + w) % 2) ? a : b);
                // Appending and trimming belong in one update call. With 8 entries the list grows
                // to 9 and is cut back to 8 before the other writer gets its turn; as separate
                // steps the two could interleave and spoil the limit checked at the end.
                s.leverage_fail.update([&](auto& list) {
                    list.push_back("BTCUSDT");
                    if (list.size() > 8)
                        list.erase(list.begin());
                });
                s.martingale_lock = (i % 2) != 0;
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (!stop) {
                const std::string m = s.return_message.get();
                // The empty text is allowed because a reader may start before the first write,
                // when return_message still has its start value.
                if (!(m.empty() || m == a || m == b))
                    ++torn;
                for (const auto& entry : s.leverage_fail.get())
                    if (entry != "BTCUSDT")
                        ++torn;
            }
        });
    // The order matters: the two writers end by themselves, but the readers loop until stop is
    // set. Joining a reader before that would wait forever.
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();
    EXPECT_EQ(torn, 0);
    EXPECT_LE(s.leverage_fail.get().size(), 8u);
}

TEST(SharedValue, ExchangeAndReadInPlace)
{
    global_value::SharedValue<std::vector<int>> v(std::vector<int>{1, 2, 3});
    EXPECT_EQ(v.read([](const std::vector<int>& x) { return x.size(); }), 3u);
    // Stores the new value and hands back the previous one in a single step, so no write by
    // another thread can slip in between and get lost, as it could with get followed by set.
    const auto old = v.exchange({9});
    EXPECT_EQ(old, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(v.get(), (std::vector<int>{9}));
    // The function changes the stored vector itself, which the next get() confirms: {9} becomes
    // {9, 10}.
    v.update([](std::vector<int>& x) { x.push_back(10); });
    EXPECT_EQ(v.get(), (std::vector<int>{9, 10}));
}

}  // namespace
