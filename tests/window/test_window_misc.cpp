// The window module's start-up steps and construction, the trading log with
// its Telegram relay (a real ZeroMQ peer), the receiver's error notice, the
// Binance slots, the small setting slots, and the leader table with its
// encrypted signals and its stop handler.
#include "window_fixture.h"

#include "DuraZavuzovi/Widgets/circular_progress.h"
#include "DuraZavuzovi/subscription_window.h"
#include "DuraZavuzovi/workers.h"
#include "core.h"
#include "get_signal.h"
#include "interaction_with_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <zmq.hpp>

#include <atomic>
#include <thread>

using namespace window_test;
using DuraZavuzovi::DashboardWindow;

// ------------------------------------------------------- module set-up ---

TEST(WindowModule, LoadsOnceWithOneConsoleLine)
{
    test_support::TestEnv env;
    testing::internal::CaptureStdout();
    // Both loads fall within the capture, so a second load that printed again would double the
    // expected line.
    core::load_window_module();
    core::load_window_module();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "2.6 quotex\n");
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_Use96Dpi));
    // The broker clients' WebSocket logger lets DEBUG through; others keep ERROR.
    EXPECT_TRUE(platform::log::enabled("websocket", platform::log::Level::Debug));
    // Warning lies below Error, so a logger left at ERROR must turn it away.
    EXPECT_FALSE(platform::log::enabled("diroderorir", platform::log::Level::Warning));
    // The ":/" prefix names Qt resources built into the program, so no file on disk is involved.
    EXPECT_TRUE(QFile::exists(":/Icons/winIcon.png"));
    EXPECT_TRUE(QFile::exists(":/Icons/loseIcon.png"));
}

TEST(WindowModule, SubprocessArgs)
{
    // Called without an argument it asks for pipes on all three streams; passing false turns the
    // output pipe off.
    const auto with = DuraZavuzovi::subprocess_args();
    EXPECT_TRUE(with.stdin_pipe && with.stdout_pipe && with.stderr_pipe);
    EXPECT_FALSE(with.env.has_value());
    EXPECT_FALSE(DuraZavuzovi::subprocess_args(false).stdout_pipe);
}

// -------------------------------------------------------- construction ---

TEST_F(WindowTest, TheMainWindowBuildsItsFormGaugeAndRowSignal)
{
    EXPECT_TRUE(window->email.isEmpty());
    EXPECT_TRUE(window->password.isEmpty());
    EXPECT_TRUE(window->isLoginSafe);
    EXPECT_EQ(window->windowTitle(), "Pexaron Signal v5.1");
    EXPECT_EQ(window->curDate, "");
    EXPECT_EQ(window->totalRows, 0);
    EXPECT_EQ(window->max_line, 0);
    EXPECT_TRUE(window->table_cache.empty());
    EXPECT_TRUE(window->_thread_trade_buy.empty());
    EXPECT_TRUE(window->_thread_Send_to_telegram_zmq.empty());
    EXPECT_TRUE(form<QLabel>("win_perc")->isHidden());
    ASSERT_NE(window->circularProgress, nullptr);
    EXPECT_EQ(window->circularProgress->percentage(), 0);
    auto* gauge_place = window->findChild<QVBoxLayout*>("cp_vlayout");
    ASSERT_NE(gauge_place, nullptr);
    // indexOf() returns -1 for a widget that is not in the layout, so this checks that the gauge
    // was put in its place and not merely created.
    EXPECT_GE(gauge_place->indexOf(window->circularProgress), 0);
    EXPECT_TRUE(static_cast<bool>(gv().sent_tableWidget_signal.get()));
    EXPECT_TRUE(window->TradingLists->isHidden());
}

TEST_F(WindowTest, ALoginHostBuildsNothing)
{
    const auto installed = gv().sent_tableWidget_signal.get();
    // Given an e-mail and a password, the constructor only keeps them: there is no form, no button
    // and no row signal of its own.
    DashboardWindow host(QStringLiteral("me@example.com"), QStringLiteral("secret"), 1);
    EXPECT_FALSE(host.isLoginSafe);
    EXPECT_EQ(host.email, "me@example.com");
    EXPECT_EQ(host.ui, nullptr);
    EXPECT_EQ(host.findChild<QPushButton*>("startTradingBtn"), nullptr);
    // The main window's row signal stays in force.
    const auto emit_row = gv().sent_tableWidget_signal.get();
    emit_row("1", "EURUSD", "call", order_text(utc(2024, 5, 1, 9)), order_text(utc(2024, 5, 1, 9, 1)), 1);
    // One date row and one trade row in the main window's list, which shows that the host did not
    // take the signal over.
    EXPECT_EQ(form<QListWidget>("listWidget")->count(), 2);
}

TEST_F(WindowTest, RowsEmittedAfterTheWindowWentAreDropped)
{
    // The function is copied out before the window goes, as a trade thread would hold it. The copy
    // outlives the window and must cope with that.
    const auto emit_row = gv().sent_tableWidget_signal.get();
    window.reset();
    // The call is made once from another thread and once from this one, since a queued and a
    // direct delivery take different paths.
    std::thread producer([&] { emit_row("1", "EURUSD", "call", "2024-05-01 09:00:00.000001", "x", 0); });
    producer.join();
    emit_row("2", "EURUSD", "call", "2024-05-01 09:00:00.000001", "x", 0);
    // Anything still queued for the window would be delivered here. The test passes by getting
    // past this line.
    QCoreApplication::processEvents();
    SUCCEED();
}

// ----------------------------------------------- trading log, Telegram ---

namespace {

// A Telegram relay on a free loopback port: answers every request and keeps it.
class RelayPeer {
public:
    // Binds the socket and reads its address before the thread starts, so endpoint is ready once
    // the constructor returns. The thread is started in the body because stop_, mutex_ and
    // requests_ are declared after thread_ and must exist before the loop uses them.
    RelayPeer() : socket_(context_, zmq::socket_type::rep)
    {
        // Without linger, closing the socket does not wait for replies that were not delivered.
        socket_.set(zmq::sockopt::linger, 0);
        // The receive gives up after 100 ms, so the loop gets to look at stop_ even when no
        // request comes.
        socket_.set(zmq::sockopt::rcvtimeo, 100);
        socket_.bind("tcp://127.0.0.1:*");
        // The bind left the choice of port to the system; the actual address can only be read back
        // afterwards.
        endpoint = socket_.get(zmq::sockopt::last_endpoint);
        // From here on only this thread uses the socket, because ZeroMQ sockets must not be shared
        // between threads.
        thread_ = std::thread([this] {
            while (!stop_) {
                zmq::message_t request;
                // An empty result means the timeout passed. A reply socket may only send after it
                // has received, so the loop starts over without answering.
                if (!socket_.recv(request, zmq::recv_flags::none))
                    continue;
                {
                    std::lock_guard lock(mutex_);
                    // The request is stored before the answer goes out. A sender that has its
                    // answer can therefore rely on its text being in requests().
                    requests_.push_back(request.to_string());
                }
                socket_.send(zmq::str_buffer("ok"), zmq::send_flags::none);
            }
        });
    }
    ~RelayPeer()
    {
        // The thread has to be joined before the members go: it uses them, and destroying a
        // joinable std::thread ends the program.
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> requests() const
    {
        // Returns a copy made under the lock, so the caller can read it while the relay goes on
        // receiving.
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string endpoint;

private:
    // Declared before the socket and so destroyed after it. Ending a ZeroMQ context waits until
    // its sockets are closed, so the other order would hang.
    zmq::context_t context_;
    zmq::socket_t socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace

TEST_F(WindowTest, WithoutAChatIdTextsGoToThePanelOnly)
{
    window->Signal_to_TradingLists(QStringLiteral("first report"));
    EXPECT_TRUE(window->_thread_Send_to_telegram_zmq.empty());
    EXPECT_EQ(window->TradingLists->toPlainText(), "first report");
    EXPECT_FALSE(window->TradingLists->isHidden());
}

TEST_F(WindowTest, WithAChatIdEveryTextGoesToTheRelayAndThePanelInOrder)
{
    RelayPeer relay;
    // The address must be in the settings before the first text, since each text starts its own
    // sender.
    denv.env.set("vendor/relay_address", QString::fromStdString(relay.endpoint));
    gv().chat_id.set(0);  // 0 is a chat id
    for (int i = 0; i < 10; ++i)
        window->Signal_to_TradingLists(QStringLiteral("report %1").arg(i));
    window->Signal_to_TradingLists(QStringLiteral("Gewinn \u20ac 5 \U0001F680"));
    ASSERT_EQ(window->_thread_Send_to_telegram_zmq.size(), 11u);
    // Each text has its own thread, so all eleven must have ended before the relay's list is
    // complete.
    for (auto& sender : window->_thread_Send_to_telegram_zmq)
        ASSERT_TRUE(sender->wait(20000));
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 11u);
    std::vector<std::string> sorted = requests;
    // The senders run side by side, so the order of arrival at the relay is not fixed and the test
    // only looks for the texts. The panel below is held to the order of the calls.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(std::find(sorted.begin(), sorted.end(), R"({"chat_id": 0, "str": "report 3"})"), sorted.end());
    EXPECT_NE(std::find(sorted.begin(), sorted.end(),
                        R"({"chat_id": 0, "str": "Gewinn \u20ac 5 \ud83d\ude80"})"),
              sorted.end());
    const QStringList paragraphs = window->TradingLists->toPlainText().split('\n');
    ASSERT_EQ(paragraphs.size(), 11);
    EXPECT_EQ(paragraphs[0], "report 0");
    EXPECT_EQ(paragraphs[9], "report 9");
    EXPECT_EQ(paragraphs[10], QStringLiteral("Gewinn \u20ac 5 \U0001F680"));
}

TEST_F(WindowTest, WithoutASignalServerTheWindowSaysSoInOneNoticeWithALabelledButton)
{
    // No mqtt/host in the settings: the receiver the signal source starts
    // can reach no broker, and its error reaches the window's slot.
    dialog_test::ShownDialogs<DuraZavuzovi::MsgBoxDialog> notices;
    QString title, text, button;
    // The handler must be in place before the receiver starts. It reads the texts before it
    // clicks, because the click closes the box.
    dialog_test::on_next<DuraZavuzovi::MsgBoxDialog>([&](DuraZavuzovi::MsgBoxDialog* box) {
        title = dialog_test::child<QLabel>(box, "titleText")->text();
        text = dialog_test::child<QPlainTextEdit>(box, "infoText")->toPlainText();
        button = dialog_test::child<QPushButton>(box, "btnText")->text();
        dialog_test::child<QPushButton>(box, "btnText")->click();
    });
    window->radioButton();
    // Both conditions are needed: the receiver has to end and its error has to be shown, and the
    // two happen on different threads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->_thread_Signal->isRunning() && notices.count > 0; }, 20000));
    // One more round of events gives a second notice the chance to appear and be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.count, 1);
    EXPECT_TRUE(boxes.requests.empty()) << "a second, plain box was shown";
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "The signal server address is not set (setting mqtt/host).");
    EXPECT_EQ(button.trimmed(), "OK");
}

// --------------------------------------------------------- Binance slots ---

namespace {

// Fake exchange operations: "BADUSDT" refuses its leverage; the refresh can
// be held and made to fail.
struct FakeExchange {
    // Guards the recorded calls and the hold flag, which the workers and the test's thread both
    // use.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, int>> changes;
    int refreshes = 0;
    bool hold = false;
    bool fail = false;

    // The functions hold a pointer to this object, so it must outlive every worker that may call
    // them.
    DuraZavuzovi::FuturesExchangeOps ops()
    {
        DuraZavuzovi::FuturesExchangeOps o;
        o.symbols = [](BrokerClient&) { return std::vector<std::string>{"BTCUSDT", "BADUSDT", "ETHUSDT"}; };
        o.change_leverage = [this](BrokerClient&, const std::string& symbol, int leverage) {
            {
                std::lock_guard lock(mutex);
                // The change is noted before the refusal is thrown, so a refused symbol still
                // appears among the calls.
                changes.emplace_back(symbol, leverage);
            }
            if (symbol == "BADUSDT")
                throw std::runtime_error("APIError(code=-2027): Exceeded the maximum allowable position at current leverage.");
        };
        o.futures_exchange_info = [this](BrokerClient&) {
            std::unique_lock lock(mutex);
            // Counted before the wait, so a test can tell that a request is in flight while it is
            // being held.
            ++refreshes;
            // Waiting lets go of the mutex, so the test can read the counter meanwhile. The 20
            // seconds bound the wait if nobody calls release().
            cv.wait_for(lock, 20s, [this] { return !hold; });
            if (fail)
                throw platform::NetworkError("Failed to establish a new connection: refused");
        };
        return o;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            // Changed under the mutex so that a worker about to wait cannot miss it; the
            // notification then wakes one that already waits.
            hold = false;
        }
        cv.notify_all();
    }
};

class BinanceSlots : public WindowTest {
public:
    void SetUp() override
    {
        WindowTest::SetUp();
        DuraZavuzovi::set_futures_exchange_ops(exchange.ops());
    }
    void TearDown() override
    {
        // Letting a held request go comes first. Otherwise the wait below would last until the
        // fake's own timeout.
        exchange.release();
        if (window && window->_thread_futures_exchange_info)
            window->_thread_futures_exchange_info->wait(20000);
        if (window && window->_thread_Binance_doing_change_leverage)
            window->_thread_Binance_doing_change_leverage->wait(20000);
        // The fake operations are taken out only after the workers have ended, as a running one
        // would still call into exchange.
        DuraZavuzovi::set_futures_exchange_ops({});
        WindowTest::TearDown();
    }
    FakeExchange exchange;
};

}  // namespace

TEST_F(BinanceSlots, LeverageChangeOnlyForBinance)
{
    window->binance_change_leverage();
    // No Binance login was made here, so not even a worker is created.
    EXPECT_EQ(window->_thread_Binance_doing_change_leverage, nullptr);
}

TEST_F(BinanceSlots, LeverageChangeFillsTheFailureList)
{
    log_in("Binance");
    // This setting is what reaches the exchange as the leverage, as the recorded pair of BTCUSDT
    // and 20 shows.
    gv().trade_minute = 20;
    // A failure left from an earlier run. It must be gone afterwards, since the list is replaced
    // and not added to.
    gv().leverage_fail.set({"OLDUSDT"});
    window->binance_change_leverage();
    ASSERT_NE(window->_thread_Binance_doing_change_leverage, nullptr);
    ASSERT_TRUE(window->_thread_Binance_doing_change_leverage->wait(20000));
    EXPECT_EQ(gv().leverage_fail.get(), std::vector<std::string>{"BADUSDT"});
    std::lock_guard lock(exchange.mutex);
    // Three calls although the second was refused: one symbol's failure does not keep ETHUSDT from
    // its turn.
    EXPECT_EQ(exchange.changes.size(), 3u);
    EXPECT_EQ(exchange.changes[0], std::make_pair(std::string("BTCUSDT"), 20));
}

TEST_F(BinanceSlots, ExchangeInformationRefreshNeverBlocksTheWindow)
{
    log_in("Binance");
    // Set before any worker exists, so it needs no lock.
    exchange.hold = true;
    window->futures_exchange_info_update();  // returns while the request hangs
    // Waits until the worker is inside the request. Only then does the second call below really
    // meet one in flight.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(exchange.mutex);
            return exchange.refreshes == 1;
        },
        10000));
    window->futures_exchange_info_update();  // the one in flight is not doubled
    {
        std::lock_guard lock(exchange.mutex);
        EXPECT_EQ(exchange.refreshes, 1);
    }
    // Set while the worker is still held. It reads the flag after its wait, and release() takes
    // the same mutex in between.
    exchange.fail = true;
    // The capture has to begin before the release, because the worker logs its failure soon after
    // it.
    LogCapture log;
    exchange.release();
    ASSERT_TRUE(window->_thread_futures_exchange_info->wait(20000));
    // A failed refresh is written to the log and does not interrupt the user with a box.
    EXPECT_TRUE(boxes.requests.empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("exchange information not refreshed"), std::string::npos);

    exchange.fail = false;
    window->futures_exchange_info_update();
    ASSERT_TRUE(window->_thread_futures_exchange_info->wait(20000));
    std::lock_guard lock(exchange.mutex);
    // The first and the last call make two. The one made during the held request added none, and
    // the failure did not block a later refresh.
    EXPECT_EQ(exchange.refreshes, 2);
}

TEST_F(WindowTest, WithoutExchangeOperationsTheRefreshDoesNothing)
{
    log_in("Binance");
    DuraZavuzovi::set_futures_exchange_ops({});
    window->futures_exchange_info_update();
    // With no operations set there is nothing to run, so no thread is made even under a Binance
    // login.
    EXPECT_EQ(window->_thread_futures_exchange_info, nullptr);
    EXPECT_TRUE(boxes.requests.empty());
}

// ---------------------------------------------------------- small slots ---

TEST_F(WindowTest, WinrateChangeTakesTheWholeNumber)
{
    struct Row {
        QVariant value;
        std::optional<double> stored;
    };
    // Numbers are cut toward zero, so 80.7 gives 80 and -3.9 gives -3, not -4. Text is taken if it
    // is a whole number, with blanks around it allowed.
    const Row rows[] = {
        {QVariant(80.7), 80}, {QVariant(QStringLiteral("75")), 75}, {QVariant(60), 60},
        {QVariant(QStringLiteral(" 42 ")), 42}, {QVariant(-3.9), -3},
    };
    for (const Row& row : rows) {
        window->winrate_change(row.value);
        EXPECT_EQ(gv().setting_winrate.get(), row.stored) << row.value.toString().toStdString();
    }
    window->winrate_change(QVariant(QStringLiteral("80.5")));  // not a whole number: reported
    // The value of the last good row, -3, stays in force. A fraction is cut when it comes as a
    // number but refused when it comes as text.
    EXPECT_EQ(gv().setting_winrate.get(), -3.0);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].title, "Please Send TO Engineer");
}

TEST_F(WindowTest, ThreadCloseStopsARunningWorkerAndIgnoresTheRest)
{
    window->thread_close(nullptr);
    // The worker lives on the stack, so it must have ended before the test returns: Qt aborts when
    // a running QThread is destroyed.
    DuraZavuzovi::Check_Signal_Close worker;
    worker.start();
    // start() may return before the thread runs. Waiting here makes sure that thread_close() meets
    // a running worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.isRunning(); }, 5000));
    window->thread_close(&worker);
    // Checked straight after the call, so thread_close() has to wait for the end and not just ask
    // for it.
    EXPECT_TRUE(worker.isFinished());
    EXPECT_FALSE(worker.RUN.load());
    window->thread_close(&worker);  // already ended: returns at once
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(WindowTest, OlympTradePayoutsGoIntoThePayoutTable)
{
    // The three pairs cover a plain entry, a numeric id that becomes the key "7", and an entry
    // without a payout, which is left out.
    window->get_Period_update_olymptrade_winrate(QStringLiteral(
        R"({"data": {"ftt_pairs": [{"id": "EURUSD", "winperc": 82}, {"id": 7, "winperc": 90}, {"id": "NOPE"}]}})"));
    const auto table = gv().winrate.get();
    EXPECT_EQ(table->at("EURUSD"), 82);
    EXPECT_EQ(table->at("7"), 90);
    EXPECT_FALSE(table->contains("NOPE"));
    window->get_Period_update_olymptrade_winrate(QStringLiteral("not json"));
    // The table is fetched anew, so this reads the one in force after the bad text and not the
    // pointer held from before.
    EXPECT_EQ(gv().winrate.get()->at("EURUSD"), 82);
}

// --------------------------------------------------------- leader table ---

namespace {

// Records what the window asks of the MQTT client.
class RecordingMqtt : public global_value::MqttClient {
public:
    bool subscribe(const std::string& topic, int qos) override
    {
        // The qos goes into the record as well, so a test comparing calls also pins it down.
        calls.push_back("sub " + topic + " " + std::to_string(qos));
        return true;
    }
    bool unsubscribe(const std::string& topic) override
    {
        calls.push_back("unsub " + topic);
        return true;
    }
    // Accepted but not recorded, so publishing does not show in calls.
    bool publish(const std::string&, const std::string&, int) override { return true; }
    void disconnect() override { calls.push_back("disconnect"); }
    std::vector<std::string> calls;
};

class LeaderTable : public WindowTest {
public:
    void SetUp() override
    {
        WindowTest::SetUp();
        table = window->follower->tableWidget;
        add_row("a@x.com", "abc");
        add_row("b@x.com", "");
        add_row("a@x.com", "zzz");
        table->setItem(1, 3, new QTableWidgetItem(QStringLiteral("c@x.com")));
        // Sorting is turned on only after the filling. While it is on, setting an item can move
        // its row, and the row numbers used above would no longer fit.
        table->setSortingEnabled(true);
        table->sortItems(0);
    }
    void add_row(const char* email, const char* key)
    {
        const int row = table->rowCount();
        table->insertRow(row);
        auto* first = new QTableWidgetItem(QString::fromLatin1(email));
        // The check box is taken away, as for a leader being followed, so that the stop handler's
        // giving it back can be seen.
        first->setFlags(first->flags() & ~Qt::ItemIsUserCheckable);
        table->setItem(row, 0, first);
        // An empty key leaves the cell without any item, which the window has to handle when it
        // looks for the key.
        if (*key)
            table->setItem(row, 8, new QTableWidgetItem(QString::fromLatin1(key)));
    }
    // -1 is the window's own answer for an unknown e-mail. The -2 stands for no answer at all, so
    // the two cannot be mixed up.
    int row_of(const QString& email) { return window->get_raw_by_user_id(email).value_or(-2); }

    // An encrypted leader signal under the key text, as a leader sends it.
    static platform::Json envelope(const std::string& email, const std::string& key16, const std::string& plain)
    {
        const auto token = interaction_with_server::encrypt_with_key(key16, plain);
        // ASSERT cannot be used in a function that returns a value, so a failed encryption is only
        // noted here.
        EXPECT_TRUE(token.has_value());
        auto b64 = [](const std::string& raw) {
            // The length is passed along because the encrypted bytes may contain zeros, which
            // would otherwise end the text early.
            return QByteArray(raw.data(), static_cast<int>(raw.size())).toBase64().toStdString();
        };
        platform::Json js = platform::Json::object();
        js["email"] = email;
        js["nick_name"] = "Lea";
        js["iv"] = b64(token->iv);
        js["tag"] = b64(token->tag);
        js["ciphertext"] = b64(token->ciphertext);
        return js;
    }

    QTableWidget* table = nullptr;
};

}  // namespace

TEST_F(LeaderTable, RowLookupFindsTheTopmostColumnZeroMatch)
{
    EXPECT_EQ(row_of("a@x.com"), 0);
    EXPECT_EQ(row_of("b@x.com"), 2);
    EXPECT_EQ(row_of("c@x.com"), -1);  // only in another column
    EXPECT_EQ(row_of("A@x.com"), -1);  // case counts
    EXPECT_EQ(row_of("nobody"), -1);
}

TEST_F(LeaderTable, RowCacheCoversTheFirstMaxLineRows)
{
    // max_line is still 0, so the cache covers no rows even though the table has three.
    window->update_raw_ueser_id_cache();
    EXPECT_TRUE(window->table_cache.empty());
    EXPECT_EQ(window->get_raw_by_user_id_cache("a@x.com"), -1);
    window->max_line = 3;
    window->update_raw_ueser_id_cache();
    // Rows are entered from top to bottom, and a repeated e-mail overwrites the earlier one. The
    // cache therefore says 1 where the direct lookup says 0.
    EXPECT_EQ(window->get_raw_by_user_id_cache("a@x.com"), 1);  // the later row wins
    EXPECT_EQ(window->get_raw_by_user_id_cache("b@x.com"), 2);
    EXPECT_EQ(window->get_raw_by_user_id_cache("c@x.com"), -1);
}

TEST_F(LeaderTable, StatusCellsOnlineAndOffline)
{
    window->update_signal_delay("b@x.com", QVariant(1714557600.5));
    QTableWidgetItem* cell = table->item(2, 7);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(), "Online");
    EXPECT_EQ(cell->background().color(), QColor("#008000"));
    EXPECT_FALSE(cell->flags() & Qt::ItemIsEditable);
    // The update must leave sorting as it found it.
    EXPECT_TRUE(table->isSortingEnabled());

    window->get_signal_close("b@x.com");
    // Fetched again because QTableWidget deletes an item when another is set in its place, which
    // would leave the old pointer dangling.
    cell = table->item(2, 7);
    EXPECT_EQ(cell->text(), "Offline");
    EXPECT_EQ(cell->background().color(), QColor("#FF0000"));
    EXPECT_TRUE(cell->flags() & Qt::ItemIsEditable);

    // The time may also come as text. With two rows of this e-mail, the topmost gets the status.
    window->update_signal_delay("a@x.com", QVariant(QStringLiteral("1714557600")), QString());
    EXPECT_EQ(table->item(0, 7)->text(), "Online");
    window->update_signal_delay("nobody", QVariant(1.0));
    EXPECT_EQ(table->item(1, 7), nullptr);
    EXPECT_TRUE(boxes.requests.empty());

    window->update_signal_delay("a@x.com", QVariant(QStringLiteral("soon")));  // reported, cell kept
    EXPECT_EQ(table->item(0, 7)->text(), "Online");
    EXPECT_EQ(boxes.requests.size(), 1u);
}

TEST_F(LeaderTable, DecryptsWithTheLeadersKey)
{
    // The table holds the key text abc. The window fills it with zeros on the left to 16
    // characters, so the leader's key here is thirteen zeros and abc.
    const platform::Json js = envelope("a@x.com", "0000000000000abc", R"({"symbol": "EURUSD", "side": "sell"})");
    const std::optional<platform::Json> record = window->decrypto_signal(js);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->at("side"), "sell");
    EXPECT_TRUE(window->TradingLists->toPlainText().isEmpty());

    // Characters outside the alphabet are skipped.
    platform::Json spaced = js;
    spaced["iv"] = js["iv"].get<std::string>().insert(8, "\n \t");
    EXPECT_TRUE(window->decrypto_signal(spaced).has_value());
}

TEST_F(LeaderTable, DecryptionFailuresGoToTheTradingLog)
{
    EXPECT_EQ(window->decrypto_signal(envelope("c@x.com", "0000000000000abc", "{}")), std::nullopt);
    EXPECT_EQ(window->TradingLists->toPlainText(), "Lea Need Setting Keygen");
    EXPECT_EQ(window->decrypto_signal(envelope("b@x.com", "0000000000000abc", "{}")), std::nullopt);
    // The key differs in its last character. The next case has the right key but a text that is
    // not JSON, and the log reports both in the same words.
    EXPECT_EQ(window->decrypto_signal(envelope("a@x.com", "0000000000000abd", "{}")), std::nullopt);
    EXPECT_EQ(window->decrypto_signal(envelope("a@x.com", "0000000000000abc", "not json")), std::nullopt);
    EXPECT_EQ(window->TradingLists->toPlainText(),
              "Lea Need Setting Keygen\nLea Need Setting Keygen\nLea Signal Keygen Error\nLea Signal Keygen Error");
    EXPECT_TRUE(boxes.requests.empty());

    // A key text of 20 characters can never decrypt.
    table->item(0, 8)->setText(QStringLiteral("abcdefghijklmnopqrst"));
    // Encrypted with the first 16 of the 20 characters. If the window cut the key text to length,
    // this signal would open.
    EXPECT_EQ(window->decrypto_signal(envelope("a@x.com", "abcdefghijklmnop", "{}")), std::nullopt);

    platform::Json bad = envelope("a@x.com", "0000000000000abc", "{}");
    // The full form would be "QQ==". Unlike a failed decryption, malformed base64 is reported in a
    // box and not in the trading log.
    bad["iv"] = "QQ";  // wrong padding: reported, nothing returned
    EXPECT_EQ(window->decrypto_signal(bad), std::nullopt);
    EXPECT_EQ(boxes.requests.size(), 1u);
}

TEST_F(LeaderTable, StopFollowingDoesNothingWhileDisarmed)
{
    auto mqtt = std::make_shared<RecordingMqtt>();
    gv().mqtt_client.set(mqtt);
    gv().Signal_Trace_Email.set({"a@x.com"});
    // Start has not been set, so the click must leave the subscriptions, the list of leaders and
    // the log alone.
    window->StopButton_Click();
    EXPECT_TRUE(mqtt->calls.empty());
    EXPECT_EQ(gv().Signal_Trace_Email.get().size(), 1u);
    EXPECT_TRUE(window->TradingLists->toPlainText().isEmpty());
}

TEST_F(LeaderTable, StopFollowingUnsubscribesFreesTheRowsAndDisarms)
{
    auto mqtt = std::make_shared<RecordingMqtt>();
    gv().mqtt_client.set(mqtt);
    gv().Signal_Trace_Email.set({"a@x.com", "b@x.com"});
    // Arms the handler; without this the click would do nothing, as in the test before.
    gv().Start = true;
    auto& c = *window->follower;
    // Locked by hand, as while following, so that the checks below see the handler unlock them.
    c.account_comboBox->setEnabled(false);
    c.take_profit->setEnabled(false);
    c.winrate_accept->setEnabled(false);

    window->StopButton_Click();
    EXPECT_EQ(mqtt->calls, (std::vector<std::string>{"unsub signal/a@x.com/DEMO", "unsub signal/b@x.com/DEMO"}));
    for (int row = 0; row < table->rowCount(); ++row)
        EXPECT_TRUE(table->item(row, 0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(gv().Signal_Trace_Email.get().empty());
    EXPECT_EQ(c.StopButton->styleSheet(), "background-color: red");
    EXPECT_TRUE(c.account_comboBox->isEnabled());
    EXPECT_TRUE(c.take_profit->isEnabled());
    EXPECT_TRUE(c.winrate_accept->isEnabled());
    EXPECT_EQ(window->TradingLists->toPlainText(), "--------Stop Trade--------");
    EXPECT_FALSE(gv().Start.load());
}

TEST_F(WindowTest, SourcePanelChoices)
{
    auto& c = *window->follower;
    window->chose_privite();
    EXPECT_TRUE(c.radioButton_2->isChecked());
    EXPECT_FALSE(c.radioButton->isChecked());
    EXPECT_EQ(c.frame_61->styleSheet(),
              "border:1px solid transparent;\nborder-radius:5px;\nbackground-color: rgb(53, 63, 80);\n");
    EXPECT_EQ(c.frame_64->styleSheet(), "border:1px solid rgb(182, 184, 189);\nborder-radius:5px");
    // The key field must be in the layout for this choice. chose_admin() below takes it out again.
    EXPECT_GE(c.verticalLayout_40->indexOf(c.lineEdit_MQTT_key), 0);

    // The vendor's choice starts a receiver; without an e-mail in the session
    // it waits and never reaches a server.
    gv().login_session->Email.set(std::nullopt);
    // Something typed earlier, to show that the vendor's choice empties the field.
    c.lineEdit_MQTT_key->setText(QStringLiteral("typed"));
    window->chose_admin();
    EXPECT_TRUE(c.radioButton->isChecked());
    EXPECT_FALSE(c.radioButton_2->isChecked());
    EXPECT_EQ(c.frame_64->styleSheet(),
              "border:1px solid transparent;\nborder-radius:5px;\nbackground-color: rgb(53, 63, 80);\n");
    EXPECT_EQ(c.lineEdit_MQTT_key->text(), "");
    EXPECT_EQ(c.lineEdit_MQTT_key->maximumSize(), QSize(0, 0));
    // -1 means the field has left the layout. Its maximum size of 0 by 0 also keeps it from
    // showing.
    EXPECT_LT(c.verticalLayout_40->indexOf(c.lineEdit_MQTT_key), 0);
    ASSERT_NE(window->_thread_Signal, nullptr);
    // The test takes the receiver over from the window so that it can end it in order: stop, wait,
    // then delete, as a QThread must not be destroyed while it runs.
    Signal* receiver = window->_thread_Signal.release();
    receiver->stop();
    EXPECT_TRUE(receiver->wait(20000));
    delete receiver;
}

TEST_F(WindowTest, TheSignalSourceButtonOpensTheDialogAndAppliesItsChoice)
{
    // Without an e-mail the new receiver waits and never reaches a server.
    gv().login_session->Email.set(std::nullopt);
    // Registered before the button's slot is called, because the dialog is answered within that
    // call: it picks the source, then saves.
    dialog_test::on_next<DuraZavuzovi::SubscriptionWindow>([](DuraZavuzovi::SubscriptionWindow* dialog) {
        dialog->ProSignalSelected();
        dialog->SaveBtnClicked();
    });
    window->onProSignalBtnClicked();
    ASSERT_NE(window->subscribe, nullptr);
    EXPECT_EQ(form<QToolButton>("toolButton_6")->text(), "Vez Edoved");
    ASSERT_NE(window->_thread_Signal, nullptr);
    // Saving must also store the chosen source's topic as the signal key, not just change the
    // button's text.
    EXPECT_EQ(gv().signal_key.get(), Signal::default_topic().toStdString());
    // Taken out of the window's hands so that the thread has ended before it is deleted.
    Signal* receiver = window->_thread_Signal.release();
    receiver->stop();
    EXPECT_TRUE(receiver->wait(20000));
    delete receiver;
}
