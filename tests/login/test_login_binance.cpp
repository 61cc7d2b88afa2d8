// The login thread's Binance branch against the scripted futures exchange:
// a good key, a refused key (the text the login dialog looks for), the test
// network's gateway page, an exchange out of reach, and the key and secret
// kept out of the log and out of the session's account name.
#include "login_fixture.h"

#include "DuraZavuzovi/login_dialog.h"
#include "binance_api_wapper.h"
#include "support/binance_peer.h"
#include "support/loopback_port.h"

#include <gtest/gtest.h>

namespace {

using namespace login_test;
using test_support::BinancePeer;

class LoginThreadBinance : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        ASSERT_TRUE(binance.start()) << binance.error();
        binance.apply_settings(env.env);
        reset_state("Binance");
    }
    void TearDown() override
    {
        global_value::state().testnet = false;
        LoginFixture::TearDown();
    }

    BinancePeer binance;
};

TEST_F(LoginThreadBinance, AGoodKeyLogsInOnEitherNetwork)
{
    std::string names[2];
    for (bool testnet : {false, true}) {
        SCOPED_TRACE(testnet ? "test network" : "live exchange");
        reset_state("Binance");
        global_value::state().testnet = testnet;
        const auto outcome = run_login(BinancePeer::kApiKey, BinancePeer::kApiSecret);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->ok) << outcome->message.toStdString();
        EXPECT_EQ(outcome->message, "Login OK");
        EXPECT_EQ(outcome->extra, "Binance");
        const auto client =
            std::dynamic_pointer_cast<binance_api_wapper::binance_wapper>(session().login_broker.get());
        ASSERT_TRUE(client);
        EXPECT_EQ(client->testnet(), testnet);
        EXPECT_TRUE(client->exchange_info());
        EXPECT_EQ(global_value::state().login_ok.load(), 1);
        EXPECT_EQ(global_value::state().currency.get(), "USDT");
        const auto email = session().Email.get();
        ASSERT_TRUE(email);
        EXPECT_EQ(email->find(BinancePeer::kApiKey), std::string::npos);
        EXPECT_EQ(email->rfind(testnet ? "testnet-" : "live-", 0), 0u) << *email;
        names[testnet] = *email;
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_TRUE(log_lines_with(BinancePeer::kApiKey).empty());
    EXPECT_TRUE(log_lines_with(BinancePeer::kApiSecret).empty());
}

TEST_F(LoginThreadBinance, ARefusedKeyFailsWithTheExchangesTextThatTheDialogKnows)
{
    const QString key = QStringLiteral("UnknownKey0000000000000000000000000000000000000000000000000000003");
    const auto outcome = run_login(key, QStringLiteral("some-secret-000111222333"));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->message,
              "Login Error\nAPIError(code=-2015): Invalid API-key, IP, or permissions for action.");
    EXPECT_TRUE(outcome->message.contains(QLatin1String(DuraZavuzovi::LoginDialogue::kBinanceKeyError)));
    EXPECT_EQ(session().login_broker.get(), nullptr);
    EXPECT_EQ(global_value::state().login_ok.load(), 0);
    EXPECT_TRUE(log_lines_with("some-secret-000111222333").empty());
    EXPECT_TRUE(log_lines_with(key.toStdString()).empty());
}

TEST_F(LoginThreadBinance, AWrongSecretFailsWithTheRefusedSignature)
{
    const auto outcome = run_login(BinancePeer::kApiKey, QStringLiteral("wrong-secret-444555666777"));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->message, "Login Error\nAPIError(code=-1022): Signature for this request is not valid.");
}

TEST_F(LoginThreadBinance, TheTestNetworksGatewayPageGivesItsOwnMessage)
{
    global_value::state().testnet = true;
    binance.call(Json{{"cmd", "ping"}, {"status", 502}});
    const auto outcome = run_login(BinancePeer::kApiKey, BinancePeer::kApiSecret);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->message,
              "The Binance test network is not answering (502 Bad Gateway). Please try again later.");
    EXPECT_FALSE(binance.wait_request("/fapi/v2/balance", {}, std::chrono::milliseconds(300)));
}

TEST_F(LoginThreadBinance, AnExchangeOutOfReachIsALoginError)
{
    env.env.set("binance/live_ping_url", QStringLiteral("https://127.0.0.1:%1").arg(test_support::closed_port()));
    const auto outcome = run_login(BinancePeer::kApiKey, BinancePeer::kApiSecret);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_TRUE(outcome->message.startsWith("Login Error\n")) << outcome->message.toStdString();
    EXPECT_EQ(session().login_broker.get(), nullptr);
}

}  // namespace
