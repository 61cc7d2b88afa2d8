// How the MQTT signal receiver reaches its broker: never through a proxy
// named by the environment, over TLS verified like every other link when
// the settings ask for it, with the user name and password the settings give
// (and the password in no console line, log line or box).
#include "mqtt_fixture.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/output_capture.h"
#include "support/test_ca.h"

#include <QCoreApplication>

#include <poll.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

using namespace signal_test;

namespace {

using test_support::TestCa;

// A listening port that would see any connection made to it: the kernel
// completes a connection whether or not anyone accepts it.
class Trap {
public:
    int port() const { return port_.port(); }
    bool was_reached() const
    {
        pollfd p{port_.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

private:
    test_support::LoopbackPort port_{test_support::LoopbackPort::Mode::Listening};
};

// Every proxy variable a program may read, pointed at one address for the
// test, and put back as it was afterwards.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy)
    {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            if (const char* old = std::getenv(name))
                saved_[name] = old;
            else
                saved_[name] = std::nullopt;
            ::setenv(name, proxy.c_str(), 1);
        }
    }
    ~ProxyEnvironment()
    {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// What the process writes on its standard output and error streams and to
// its log (every level), from construction to text().
class CapturedOutput {
public:
    std::string text()
    {
        std::string all = streams_.text();
        for (const std::string& line : log_->lines())
            all += line;
        log_.reset();
        return all;
    }

private:
    test_support::OutputCapture streams_;
    std::optional<test_support::LogCapture> log_{std::in_place};
};

// A broker that serves TLS with the test CA's certificate for 127.0.0.1,
// and the settings of a receiver that verifies it with the test CA.
test_support::MosquittoOptions tls_broker()
{
    test_support::MosquittoOptions options;
    options.tls = TestCa::instance().server();
    return options;
}

void use_tls(test_support::TestEnv& env)
{
    env.set("mqtt/tls", "1");
    env.set("mqtt/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
}

class MqttTls : public MqttFixture {
protected:
    test_support::MosquittoOptions broker_options() const override { return tls_broker(); }
    void SetUp() override
    {
        MqttFixture::SetUp();
        use_tls(env);
    }
};

// A plain link (false) or a TLS link (true).
class MqttEnvironmentProxy : public MqttFixture, public ::testing::WithParamInterface<bool> {
protected:
    test_support::MosquittoOptions broker_options() const override
    {
        return GetParam() ? tls_broker() : test_support::MosquittoOptions{};
    }
    void SetUp() override
    {
        MqttFixture::SetUp();
        if (GetParam())
            use_tls(env);
    }
};

}  // namespace

// ---------------------------------------------------------------- proxies ---

TEST_P(MqttEnvironmentProxy, TheLinkNeverGoesThroughAProxyOfTheEnvironment)
{
    Trap proxy;
    ProxyEnvironment environment("http://user:pw@127.0.0.1:" + std::to_string(proxy.port()));
    Signal& r = make("signals/direct");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/direct")) << broker->log();
    EXPECT_FALSE(proxy.was_reached());
    ASSERT_TRUE(broker->publish("signals/direct", "direct", 1));
    ASSERT_TRUE(texts_reach(1));
}

INSTANTIATE_TEST_SUITE_P(Links, MqttEnvironmentProxy, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Plain"; });

// -------------------------------------------------------------------- TLS ---

TEST_F(MqttTls, ATlsLinkVerifiedByItsOwnCaCarriesSignals)
{
    Signal& r = make("signals/tls");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/tls")) << broker->log();
    ASSERT_TRUE(broker->publish("signals/tls", "over tls", 1));
    ASSERT_TRUE(texts_reach(1));
    EXPECT_EQ(texts[0], "over tls");
    EXPECT_TRUE(errors.empty());
}

TEST_F(MqttTls, WithoutItsOwnCaTheCommonCaBundleVerifiesTheLink)
{
    env.set("mqtt/ca_bundle", "");
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
    Signal& r = make("signals/tls-common");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/tls-common")) << broker->log();
}

namespace {

// A certificate the receiver must refuse, and the CA it trusts meanwhile.
struct RefusedCertificate {
    const char* name;
    test_support::CertPair (*certificate)();
    bool trust_test_ca;
};

void PrintTo(const RefusedCertificate& c, std::ostream* os)
{
    *os << c.name;
}

class MqttTlsRefused : public ::testing::TestWithParam<RefusedCertificate> {
protected:
    void TearDown() override
    {
        receiver.reset();
        clear_shared_signal_state();
    }
    test_support::TestEnv env;
    RecordedBoxes boxes;
    std::unique_ptr<Signal> receiver;
};

}  // namespace

TEST_P(MqttTlsRefused, AnUnverifiedCertificateIsRefused)
{
    const RefusedCertificate& c = GetParam();
    test_support::MosquittoOptions options;
    options.tls = c.certificate();
    test_support::MosquittoBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.log();
    env.set("mqtt/port", QString::number(broker.port()));
    env.set("mqtt/tls", "1");
    env.set("mqtt/ca_bundle", c.trust_test_ca ? QString::fromStdString(TestCa::instance().ca_file()) : QString());
    env.set("tls/ca_bundle", "");
    log_in_session();

    receiver = std::make_unique<Signal>(QString::fromStdString(broker.host()), "signals/refused-tls");
    std::vector<QString> errors;
    QObject context;
    QObject::connect(receiver.get(), &Signal::get_signal_error, &context,
                     [&](const QString& e) { errors.push_back(e); });
    receiver->start();
    // Without a CA of its own the receiver reads the whole system store at
    // its connection, which under the address sanitizer costs seconds of
    // processor time: a loaded machine stretches them many times over.
    ASSERT_TRUE(wait_until([&] { return !errors.empty(); }, 120s));
    EXPECT_EQ(errors[0], "Connect Server Error");
    EXPECT_EQ(broker.log().find("New client connected"), std::string::npos) << broker.log();
    EXPECT_EQ(broker.log().find("Received SUBSCRIBE"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, MqttTlsRefused,
    ::testing::Values(RefusedCertificate{"ForAnotherHost", [] { return TestCa::instance().wrong_host(); }, true},
                      RefusedCertificate{"FromAnUntrustedCa", [] { return TestCa::instance().untrusted(); }, true},
                      RefusedCertificate{"NotInTheSystemStore", [] { return TestCa::instance().server(); }, false}),
    [](const ::testing::TestParamInfo<RefusedCertificate>& info) { return std::string(info.param.name); });

// ---------------------------------------------------- user and password ---

namespace {

const std::string kUser = "signal-user";
const std::string kPassword = "Sig-Pass-5f2c91";

// A TLS broker that lets in only the one user.
class MqttLogin : public MqttTls {
protected:
    test_support::MosquittoOptions broker_options() const override
    {
        test_support::MosquittoOptions options = MqttTls::broker_options();
        options.allow_anonymous = false;
        options.users = {{kUser, kPassword}};
        return options;
    }
};

}  // namespace

TEST_F(MqttLogin, TheUserAndPasswordOfTheSettingsAreSentAndThePasswordIsNeverShown)
{
    CapturedOutput output;
    env.set("mqtt/user", QString::fromStdString(kUser));
    env.set("mqtt/password", QString::fromStdString(kPassword));
    Signal& r = make("signals/login");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/login")) << broker->log();
    EXPECT_TRUE(log_has("as " + r.client_id() + " (p2, c0, k3, u'" + kUser + "')")) << broker->log();
    ASSERT_TRUE(broker->publish("signals/login", "logged in", 1));
    ASSERT_TRUE(texts_reach(1));
    r.stop();
    ASSERT_TRUE(r.wait(20000));
    EXPECT_EQ(output.text().find(kPassword), std::string::npos);
}

TEST_F(MqttLogin, AWrongPasswordIsRefusedWithoutShowingIt)
{
    const std::string wrong = "Wrong-Pass-77d0e4";
    CapturedOutput output;
    env.set("mqtt/user", QString::fromStdString(kUser));
    env.set("mqtt/password", QString::fromStdString(wrong));
    Signal& r = make("signals/login-wrong");
    r.start();
    ASSERT_TRUE(log_has("not authorised")) << broker->log();
    ASSERT_TRUE(wait_until([&] { return !boxes.texts().empty(); }, 20s));
    r.stop();
    ASSERT_TRUE(r.wait(20000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.empty()) << "a refusal is not an unreachable server";
    const std::string shown = output.text();
    EXPECT_NE(shown.find("password error"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(wrong), std::string::npos) << shown;
    for (const QString& box : boxes.texts())
        EXPECT_FALSE(box.contains(QString::fromStdString(wrong))) << box.toStdString();
}

TEST_F(MqttLogin, WithoutAUserTheReceiverConnectsAnonymouslyAndIsRefusedHere)
{
    Signal& r = make("signals/anonymous");
    r.start();
    ASSERT_TRUE(log_has("not authorised")) << broker->log();
    EXPECT_EQ(broker->log().find("u'"), std::string::npos) << "no user name was sent";
}
