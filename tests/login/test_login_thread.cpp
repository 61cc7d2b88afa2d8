// The broker login thread: an IQ Option login against the scripted broker
// (session record, currency, liveness observer), refusals and their reasons,
// stopping it at every stage, letting a running one go, and a missing or
// unknown broker. Each other broker's branch has its own test file.
#include "DuraZavuzovi/workers.h"
#include "diroderorir/vo_vavive.h"
#include "login_fixture.h"
#include "support/loopback_port.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace login_test;
using DuraZavuzovi::Login_thread;

// Adds nothing to LoginFixture; the separate type only gives the suite its name. A test scripts
// the peer or the settings first, then runs a login thread and compares the places that must
// agree: the returned outcome, the global state and the session record. Here login_ok reads 1
// after a success, 0 after a refusal and -1 when the login was stopped before it had an outcome.
class LoginThreadTest : public LoginFixture {};

TEST_F(LoginThreadTest, SuccessFillsTheSessionRecord)
{
    const auto outcome = run_login();
    // An empty optional means the thread ended without reporting, so the test must stop here
    // before the outcome is dereferenced.
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << outcome->message.toStdString();
    EXPECT_EQ(outcome->message, QStringLiteral("Login OK"));
    EXPECT_EQ(outcome->extra, QStringLiteral("IQ Option"));

    auto& st = global_value::state();
    EXPECT_EQ(st.login_ok.load(), 1);
    EXPECT_EQ(st.return_message.get(), "Login OK");
    EXPECT_EQ(session().Email.get(), std::optional<std::string>(kEmail));
    EXPECT_EQ(st.currency.get(), "USD");

    // The record holds the connected facade itself, ready for the window.
    auto client = session().login_broker.get();
    ASSERT_TRUE(client);
    // The cast shows which client type the record holds and gives access to the facade's own
    // members. The raw pointer stays valid only because client shares ownership for the rest of
    // the test.
    auto* facade = dynamic_cast<diroderorir::VO_Vavive*>(client.get());
    ASSERT_NE(facade, nullptr);
    EXPECT_EQ(facade->email, kEmail);
    EXPECT_TRUE(facade->check_connect());
    EXPECT_EQ(client->get_balance(), 10000.0);
}

TEST_F(LoginThreadTest, ObserverStampsTheBrokerLinkAlive)
{
    // A missing outcome is replaced by a default one, so it fails this assertion just as a refused
    // login does.
    ASSERT_TRUE(run_login().value_or(Outcome{}).ok);
    auto& st = global_value::state();
    // The login stamps the link once itself; every later message stamps it
    // again through the observer.
    ASSERT_TRUE(st.broker_connect_update.get().has_value());
    // Puts back an old value, since the login's own stamp would already satisfy the wait below and
    // the test would pass without any observer.
    st.broker_connect_update.set(1.0);
    ASSERT_GT(peer.push_heartbeat(42), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return st.broker_connect_update.get().value_or(0) > 1.0; }, 20000));
}

TEST_F(LoginThreadTest, CurrencyFromTheProfile)
{
    struct Case {
        const char* name;
        Json profile;
        std::string currency;
    };
    // A currency under result wins over the top-level one, and its letter case is kept ("eur"
    // stays "eur"). A missing currency, or the number 5 in its place, gives an empty text and not
    // a failed login.
    const Case cases[] = {
        {"top level", Json{{"user_id", 1}, {"currency", "USD"}}, "USD"},
        {"under result", Json{{"user_id", 1}, {"result", Json{{"currency", "eur"}}}}, "eur"},
        {"result wins", Json{{"currency", "USD"}, {"result", Json{{"currency", "BRL"}}}}, "BRL"},
        {"none", Json{{"user_id", 1}}, ""},
        {"not a text", Json{{"user_id", 1}, {"currency", 5}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_state("IQ Option");
        // A leftover from an earlier account. The cases expecting an empty text prove that the
        // login overwrites it even when the profile names no currency.
        global_value::state().currency.set("OLD");
        peer.set_profile(c.profile);
        const auto outcome = run_login();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->ok) << outcome->message.toStdString();
        EXPECT_EQ(global_value::state().currency.get(), c.currency);
        // The record still holds a connected client, so it is closed before the next case resets
        // the state and logs in again.
        session().login_broker.get()->close();
    }
}

TEST_F(LoginThreadTest, RefusedLoginReportsTheReason)
{
    struct Case {
        const char* name;
        int status;
        Json body;
        QString message;
    };
    // The reason is the body's message member if there is one, a plain text as it stands, or else
    // the whole body as compact JSON. A blank body gets a fixed sentence, and the password is
    // replaced by *** wherever the broker echoes it.
    const Case cases[] = {
        {"broker message", 401, Json{{"code", "invalid_credentials"}, {"message", "Invalid login or password"}},
         "Login Error\nInvalid login or password"},
        {"plain text", 403, Json("Too many attempts, try later"), "Login Error\nToo many attempts, try later"},
        {"no message member", 400, Json{{"code", "bad_request"}},
         "Login Error\n{\"code\":\"bad_request\"}"},
        {"blank body", 500, Json(" "), "Login Error\nThe broker gave no reason."},
        {"password echoed", 401, Json(std::string("wrong password ") + kPassword + " for this account"),
         "Login Error\nwrong password *** for this account"},
        {"markup stays text", 401, Json("<b>Denied</b>"), "Login Error\n<b>Denied</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_state("IQ Option");
        // Seeds an earlier client and account, so the checks can tell a value that was cleared
        // from one never set: a refusal must drop the client but keep the email.
        session().login_broker.set(std::make_shared<MarkerClient>());
        session().Email.set(std::string("earlier@example.test"));
        peer.login_refuse(c.status, c.body);
        const auto outcome = run_login();
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->message, c.message);
        EXPECT_EQ(outcome->extra, QString());
        auto& st = global_value::state();
        EXPECT_EQ(st.login_ok.load(), 0);
        EXPECT_EQ(QString::fromStdString(st.return_message.get()), c.message);
        EXPECT_EQ(session().login_broker.get(), nullptr);
        // A failed login does not rename the account of the record.
        EXPECT_EQ(session().Email.get(), std::optional<std::string>("earlier@example.test"));
    }
}

TEST_F(LoginThreadTest, LongReasonIsCut)
{
    peer.login_refuse(401, Json(std::string(5000, 'x')));
    const auto outcome = run_login();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    // The limit counts the ellipsis but not the "Login Error" line. With a limit of 10, the 5000
    // letters would become nine and the single character U+2026.
    const QString expected = QStringLiteral("Login Error\n") + QString(Login_thread::kMaxReasonLength - 1, 'x') +
                             QChar(0x2026);
    EXPECT_EQ(outcome->message, expected);
}

TEST_F(LoginThreadTest, SecondFactorRequestIsExplainedAndItsTokenHidden)
{
    peer.login_twofa();
    const auto outcome = run_login();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_TRUE(outcome->message.startsWith(QStringLiteral("Login Error\nThe broker asks for a two-step")))
        << outcome->message.toStdString();
    EXPECT_FALSE(outcome->message.contains(QStringLiteral("2fa-pending")));
    EXPECT_EQ(session().login_broker.get(), nullptr);
}

TEST_F(LoginThreadTest, UnreachableBrokerIsAFailedLogin)
{
    // Both addresses point at closed loopback ports, so the failure comes from connecting and not
    // from an answer of the scripted broker.
    env.env.set("iqoption/host", QStringLiteral("127.0.0.1:%1").arg(test_support::closed_port()));
    env.env.set("iqoption/auth_host", QStringLiteral("127.0.0.1:%1").arg(test_support::closed_port()));
    const auto outcome = run_login();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_TRUE(outcome->message.startsWith(QStringLiteral("Login Error\n"))) << outcome->message.toStdString();
    // The wording of a connection error is left open, but there must be one: the sentence for a
    // blank reason would hide the cause.
    EXPECT_NE(outcome->message, QStringLiteral("Login Error\nThe broker gave no reason."));
    EXPECT_EQ(global_value::state().login_ok.load(), 0);
    EXPECT_EQ(session().login_broker.get(), nullptr);
}

TEST_F(LoginThreadTest, NoPasswordOrSessionInAnyLogLine)
{
    const std::string ssid = "ssid-not-for-logs-7731";
    peer.login_accept(ssid);
    ASSERT_TRUE(run_login().value_or(Outcome{}).ok);
    // The refusal echoes the password, so the failure path also has it at hand when it writes its
    // log lines.
    peer.login_refuse(401, Json(std::string("wrong password ") + kPassword));
    // The fallback outcome is ok here, so that a missing outcome fails this assertion instead of
    // passing as a refusal.
    ASSERT_FALSE(run_login().value_or(Outcome{true, {}, {}}).ok);
    // Without proof that lines were logged, the searches for secrets below would pass on an empty
    // log.
    EXPECT_GT(log_size(), 0u);
    EXPECT_TRUE(log_lines_with(kPassword).empty()) << log_lines_with(kPassword).front();
    EXPECT_TRUE(log_lines_with(ssid).empty()) << log_lines_with(ssid).front();
    EXPECT_FALSE(log_lines_with("login to IQ Option succeeded").empty());
    EXPECT_FALSE(log_lines_with("login to IQ Option failed").empty());
}

TEST_F(LoginThreadTest, StopWhileConnectingEndsWithoutAnOutcome)
{
    auto marker = std::make_shared<MarkerClient>();
    session().login_broker.set(marker);
    peer.set_auth("silent");
    Login_thread thread(kEmail, kPassword);
    // The spy is attached before the start, so an early signal cannot be missed.
    QSignalSpy spy(&thread, &Login_thread::login_return);
    thread.start();
    // Once this event is seen, the login is waiting for a reply that the silent peer withholds, so
    // the stop lands in the middle of it.
    ASSERT_TRUE(peer.wait_event("authenticate"));
    thread.stop();
    // Its link to the broker is closed at once; the thread then ends.
    EXPECT_TRUE(peer.wait_event("ws_close"));
    ASSERT_TRUE(thread.wait(60000));
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    // Unlike a refusal, a stopped login leaves the earlier client in the record.
    EXPECT_EQ(session().login_broker.get(), marker);
    EXPECT_FALSE(session().Email.get().has_value());
}

TEST_F(LoginThreadTest, StopBeforeStartConnectsNothing)
{
    Login_thread thread(kEmail, kPassword);
    thread.stop();
    // A stop made before the start still holds once the thread runs: it ends with no outcome and
    // the peer sees no client.
    EXPECT_FALSE(run(thread).has_value());
    EXPECT_EQ(peer.client_count(), 0);
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    EXPECT_FALSE(log_lines_with("login stopped").empty());
}

TEST_F(LoginThreadTest, StopAfterTheOutcomeChangesNothing)
{
    Login_thread thread(kEmail, kPassword);
    ASSERT_TRUE(run(thread).value_or(Outcome{}).ok);
    thread.stop();
    // After the outcome a stop is ignored: RUN stays true and the client now in the record keeps
    // working.
    EXPECT_TRUE(thread.RUN.load());
    auto client = session().login_broker.get();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->get_balance(), 10000.0);
    EXPECT_EQ(global_value::state().login_ok.load(), 1);
}

TEST_F(LoginThreadTest, RetiredWhileRunningDeletesItselfOnceFinished)
{
    peer.set_auth("silent");
    // Allocated on the heap because retire_worker takes over its deletion. Afterwards only the
    // QPointer may be consulted, as it turns null when the object is destroyed.
    auto* thread = new Login_thread(kEmail, kPassword);
    QPointer<Login_thread> guard(thread);
    QSignalSpy spy(thread, &Login_thread::login_return);
    thread->start();
    ASSERT_TRUE(peer.wait_event("authenticate"));
    // Retiring never waits for the thread: it is deleted at once when the
    // stop has already ended it, else once it finishes.
    DuraZavuzovi::retire_worker(thread);
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 60000));
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    EXPECT_EQ(session().login_broker.get(), nullptr);
}

TEST_F(LoginThreadTest, DestroyedWhileRunningWaitsForItsEnd)
{
    peer.set_auth("silent");
    {
        // The inner scope makes the destructor run while the login is still pending, so the checks
        // after it see a thread that has ended.
        Login_thread thread(kEmail, kPassword);
        thread.start();
        ASSERT_TRUE(peer.wait_event("authenticate"));
    }  // the destructor stops it and waits
    EXPECT_TRUE(peer.wait_event("ws_close"));
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
}

TEST_F(LoginThreadTest, NoOrUnknownBrokerFails)
{
    // The same credentials are used in both calls, so only the broker name differs: an empty one
    // and an unknown one get separate reasons.
    expect_failed_login("", kEmail, kPassword, "Login Error\nNo broker was chosen.");
    expect_failed_login("Some Broker", kEmail, kPassword, "Login Error\nUnknown broker \"Some Broker\".");
}

TEST_F(LoginThreadTest, ReasonHelpers)
{
    EXPECT_EQ(Login_thread::login_error("boom"), QStringLiteral("Login Error\nboom"));
    EXPECT_EQ(Login_thread::readable_reason("  spaced  "), QStringLiteral("spaced"));
    // An empty message counts as none, so the whole body is shown instead.
    EXPECT_EQ(Login_thread::readable_reason(R"({"message":""})"), QStringLiteral("{\"message\":\"\"}"));
    EXPECT_FALSE(Login_thread::readable_reason(R"({"ssid":"abc-session"})").contains("abc-session"));
}

}  // namespace
