#pragma once
// The broker login thread against the scripted IQ Option broker: hosts and
// CA bundle point at the peer, short reply deadlines, the session record and
// login values reset before and after each test, and every log line kept so
// tests can look for secrets in them.
#include "DuraZavuzovi/login_thread.h"
#include "broker_client.h"
#include "dialogs/dialog_test_support.h"
#include "global_value.h"
#include "login_object.h"
#include "platform/json.h"
#include "platform/logging.h"
#include "support/iqoption_peer.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace login_test {

using DuraZavuzovi::Login_thread;
using platform::Json;

inline constexpr const char* kEmail = "trader@example.test";
inline constexpr const char* kPassword = "S3cret-pw";

// A client that only stands for "some earlier session" in the record.
class MarkerClient : public BrokerClient {
public:
    std::pair<bool, std::string> connect() override { return {true, {}}; }
    bool change_balance(const std::string&) override { return true; }
    std::optional<double> get_balance() override { return 0.0; }
    void set_call_back_for_client(Observer) override {}
};

// One login_return as received.
struct Outcome {
    bool ok = false;
    QString message;
    QString extra;
};

class LoginFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env.env);
        env.env.set("iqoption/connect_timeout_seconds", "10");
        env.env.set("iqoption/reply_timeout_seconds", "2");
        env.env.set("login/timeout_seconds", "60");
        reset_state("IQ Option");
        platform::log::set_level(platform::log::Level::Debug);
        platform::log::set_sink([this](std::string_view line) {
            std::lock_guard lock(log_mutex_);
            log_.emplace_back(line);
        });
    }

    void TearDown() override
    {
        if (auto client = session().login_broker.get())
            client->close();
        reset_state("");
        platform::log::set_sink({});
        platform::log::set_level(platform::log::Level::Error);
    }

    static login_object::login_session& session() { return *global_value::state().login_session; }

    static void reset_state(const std::string& broker)
    {
        auto& st = global_value::state();
        if (broker.empty())
            session().broker_name.set(std::nullopt);
        else
            session().broker_name.set(broker);
        session().login_broker.set(nullptr);
        session().Email.set(std::nullopt);
        st.login_ok = -1;
        st.currency.set("");
        st.return_message.set("");
        st.broker_connect_update.set(std::nullopt);
    }

    // Runs one login to its end on its own thread; nullopt when it ended
    // without an outcome (or not within the deadline, which fails the test).
    std::optional<Outcome> run_login(const QString& email = kEmail, const QString& password = kPassword)
    {
        Login_thread thread(email, password);
        return run(thread);
    }
    static std::optional<Outcome> run(Login_thread& thread)
    {
        QSignalSpy spy(&thread, &Login_thread::login_return);
        thread.start();
        EXPECT_TRUE(thread.wait(60000)) << "the login did not end";
        if (spy.isEmpty())
            return std::nullopt;
        EXPECT_EQ(spy.count(), 1);
        const auto args = spy.takeFirst();
        return Outcome{args.at(0).toBool(), args.at(1).toString(), args.at(2).toString()};
    }

    // A login to `broker` with the two texts fails with `message`, clears
    // the record's client and connects nothing to the scripted broker.
    void expect_failed_login(const std::string& broker, const QString& email, const QString& password,
                             const QString& message)
    {
        SCOPED_TRACE(broker + " / " + email.toStdString() + " / " + message.toStdString());
        reset_state(broker);
        session().login_broker.set(std::make_shared<MarkerClient>());
        const auto outcome = run_login(email, password);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->message, message);
        EXPECT_EQ(global_value::state().login_ok.load(), 0);
        EXPECT_EQ(session().login_broker.get(), nullptr);
        EXPECT_EQ(peer.client_count(), 0);
    }

    // Every log line so far that contains `text`.
    std::vector<std::string> log_lines_with(const std::string& text)
    {
        std::lock_guard lock(log_mutex_);
        std::vector<std::string> found;
        for (const auto& line : log_)
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    std::size_t log_size()
    {
        std::lock_guard lock(log_mutex_);
        return log_.size();
    }

    dialog_test::DialogEnv env;
    test_support::IqOptionPeer peer;

private:
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

}  // namespace login_test
