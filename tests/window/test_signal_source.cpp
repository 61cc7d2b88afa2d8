// The signal-source choice against a real mosquitto: after any sequence of
// changes exactly one receiver holds a session, on the topic in force, and a
// published signal reaches the window once.
#include "window_fixture.h"

#include "DuraZavuzovi/subscription_window.h"
#include "get_signal.h"
#include "support/mosquitto.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>

#include <algorithm>

using namespace window_test;

namespace {

const std::string kVendorTopic = "signals/vendor";

class SignalSource : public WindowTest {
public:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(broker.start()) << broker.log();
        denv.env.set("mqtt/host", "127.0.0.1");
        denv.env.set("mqtt/port", QString::number(broker.port()));
        denv.env.set("mqtt/default_topic", QString::fromStdString(kVendorTopic));
    }
    void TearDown() override
    {
        if (window && window->_thread_Signal) {
            Signal* receiver = window->_thread_Signal.release();
            receiver->stop();
            receiver->wait(20000);
            delete receiver;
        }
        WindowTest::TearDown();
    }

    // Notes the receiver the window holds now; every receiver noted before it
    // must be gone (its session ended, its thread finished, the object
    // deleted) once the change has settled.
    void note()
    {
        if (window->_thread_Signal && (seen.empty() || seen.back() != window->_thread_Signal.get()))
            seen.emplace_back(window->_thread_Signal.get());
    }

    // Waits until exactly one receiver is left, running with a live client
    // whose topic is `topic`.
    ::testing::AssertionResult one_receiver_on(const std::string& topic)
    {
        note();
        const bool ok = QTest::qWaitFor(
            [&] {
                for (std::size_t i = 0; i + 1 < seen.size(); ++i)
                    if (seen[i])
                        return false;
                Signal* current = window->_thread_Signal.get();
                return current && current->isRunning() && !current->client_id().empty() &&
                       gv().mqtt_client.get() != nullptr && gv().signal_key.get() == topic;
            },
            20000);
        std::size_t alive = 0;
        for (const auto& r : seen)
            alive += !r.isNull();
        if (!ok)
            return ::testing::AssertionFailure() << "receivers alive: " << alive << ", topic "
                                                 << gv().signal_key.get();
        return ::testing::AssertionSuccess();
    }

    // Publishes signals on topic until one reaches the window's receiver (the
    // subscription may still be on its way), then how many times that one
    // arrived.
    std::size_t deliveries(const std::string& topic)
    {
        std::vector<QString> texts;
        QObject ctx;
        QObject::connect(window->_thread_Signal.get(), &Signal::get_signal, &ctx,
                         [&](const QString& text) { texts.push_back(text); });
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString payload = QStringLiteral(R"({"symbol": "EURUSD", "side": "buy", "n": %1})").arg(++published);
            EXPECT_TRUE(broker.publish(topic, payload.toStdString(), 2));
            if (QTest::qWaitFor([&] { return std::count(texts.begin(), texts.end(), payload) > 0; }, 1000)) {
                // Room for a second copy to show up, were there one.
                QTest::qWait(400);
                return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), payload));
            }
        }
        return 0;
    }

    // Publishes once on topic; whether anything reached the receiver.
    bool delivered_once_published(const std::string& topic)
    {
        bool got = false;
        QObject ctx;
        QObject::connect(window->_thread_Signal.get(), &Signal::get_signal, &ctx, [&] { got = true; });
        EXPECT_TRUE(broker.publish(topic, R"({"symbol": "EURUSD", "side": "sell"})", 2));
        QTest::qWait(1000);
        return got;
    }

    test_support::MosquittoBroker broker;
    std::vector<QPointer<Signal>> seen;
    int published = 0;
};

}  // namespace

TEST_F(SignalSource, EverySequenceOfChangesLeavesOneReceiverAndOneDelivery)
{
    window->radioButton();
    ASSERT_TRUE(one_receiver_on(kVendorTopic));
    EXPECT_EQ(deliveries(kVendorTopic), 1u);

    // The vendor's service again: a new session replaces the old one.
    const std::string first_id = window->_thread_Signal->client_id();
    window->radioButton();
    ASSERT_TRUE(one_receiver_on(kVendorTopic));
    EXPECT_NE(window->_thread_Signal->client_id(), first_id);
    EXPECT_EQ(deliveries(kVendorTopic), 1u);

    // The own key: the same session moves to the key.
    const std::string vendor_id = window->_thread_Signal->client_id();
    gv().privateSignal_text.set("own/key");
    window->radioButton_2();
    ASSERT_TRUE(one_receiver_on("own/key"));
    EXPECT_EQ(window->_thread_Signal->client_id(), vendor_id);
    EXPECT_EQ(gv().signal_key.get(), "own/key");
    EXPECT_EQ(deliveries("own/key"), 1u);
    EXPECT_FALSE(delivered_once_published(kVendorTopic));

    // Through the dialog's signal.
    window->Signal_Selected(1, QString());
    ASSERT_TRUE(one_receiver_on(kVendorTopic));
    EXPECT_EQ(form<QToolButton>("toolButton_6")->text(), "Vez Edoved");
    gv().privateSignal_text.set("own/key2");
    window->Signal_Selected(2, QStringLiteral("ignored/key"));
    ASSERT_TRUE(one_receiver_on("own/key2"));
    EXPECT_EQ(form<QToolButton>("toolButton_6")->text(), "own/key2");
    EXPECT_EQ(deliveries("own/key2"), 1u);

    // The older dashboard's key entry replaces the receiver, never adds one.
    window->follower->radioButton_2->setChecked(true);
    window->follower->lineEdit_MQTT_key->setText(QStringLiteral("own/key3"));
    window->enterKey();
    ASSERT_TRUE(one_receiver_on("own/key3"));
    EXPECT_EQ(deliveries("own/key3"), 1u);

    window->chose_admin();
    ASSERT_TRUE(one_receiver_on(kVendorTopic));
    EXPECT_EQ(deliveries(kVendorTopic), 1u);
}

TEST_F(SignalSource, RapidChangesSettleOnOneReceiver)
{
    gv().privateSignal_text.set("own/fast");
    for (int round = 0; round < 2; ++round) {
        window->radioButton();
        note();
        window->radioButton();
        note();
        window->radioButton_2();
        note();
    }
    window->radioButton();
    note();
    window->radioButton_2();
    ASSERT_TRUE(one_receiver_on("own/fast"));
    EXPECT_EQ(deliveries("own/fast"), 1u);
    EXPECT_FALSE(delivered_once_published(kVendorTopic));
}

TEST_F(SignalSource, OwnKeyWithoutARunningReceiverStartsOneForTheKey)
{

    gv().privateSignal_text.set("own/first");
    window->radioButton_2();
    ASSERT_TRUE(one_receiver_on("own/first"));
    EXPECT_EQ(gv().signal_key.get(), "own/first");
}

// The free signal key page is not set here: the notice's button says so.
TEST_F(SignalSource, AnEmptyOwnKeyShowsTheKeyNoticeAndChangesNothing)
{
    denv.env.set("vendor/free_signal_key_url", "");
    window->radioButton();
    ASSERT_TRUE(one_receiver_on(kVendorTopic));
    const std::string id = window->_thread_Signal->client_id();
    std::vector<QString> titles, texts;
    QString button;
    dialog_test::EveryDialog<DuraZavuzovi::MsgBoxDialog> driver([&](DuraZavuzovi::MsgBoxDialog* box) {
        titles.push_back(dialog_test::child<QLabel>(box, "titleText")->text());
        texts.push_back(dialog_test::child<QPlainTextEdit>(box, "infoText")->toPlainText());
        if (titles.size() == 1) {
            button = dialog_test::child<QPushButton>(box, "btnText")->text();
            box->onBtnClick();
        } else {
            box->onCloseBtn();
        }
    });
    window->radioButton_2();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0], "Signal Key is Required !");
    EXPECT_EQ(button.trimmed(), "Get Free Signal Key");
    EXPECT_EQ(texts[1], "The free signal key address is not set (setting vendor/free_signal_key_url).");
    EXPECT_EQ(gv().signal_key.get(), kVendorTopic);
    ASSERT_TRUE(one_receiver_on(kVendorTopic));
    EXPECT_EQ(window->_thread_Signal->client_id(), id);
}

TEST_F(SignalSource, AWildcardKeyIsRefusedNotSubscribed)
{
    window->radioButton();
    ASSERT_TRUE(one_receiver_on(kVendorTopic));
    gv().privateSignal_text.set("signals/#");
    QString text;
    dialog_test::on_next<DuraZavuzovi::MsgBoxDialog>([&](DuraZavuzovi::MsgBoxDialog* box) {
        text = dialog_test::child<QPlainTextEdit>(box, "infoText")->toPlainText();
        box->onCloseBtn();
    });
    window->radioButton_2();
    EXPECT_NE(text.indexOf("'#'"), -1) << text.toStdString();
    EXPECT_EQ(gv().signal_key.get(), kVendorTopic);
    EXPECT_FALSE(delivered_once_published("signals/anything"));
    EXPECT_EQ(deliveries(kVendorTopic), 1u);
}

TEST_F(SignalSource, TheOwnKeyBeforeTheFirstClientExistsOnlySetsTheTopic)
{
    // A receiver that runs but has no client yet: no e-mail in the session.
    gv().login_session->Email.set(std::nullopt);
    window->radioButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->_thread_Signal->isRunning(); }, 5000));
    EXPECT_EQ(gv().mqtt_client.get(), nullptr);
    gv().privateSignal_text.set("own/early");
    window->radioButton_2();
    EXPECT_EQ(gv().signal_key.get(), "own/early");
    gv().login_session->Email.set(std::string(kEmail));
    ASSERT_TRUE(one_receiver_on("own/early"));
}
