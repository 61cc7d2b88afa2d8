// The login thread's Binance branch: the live exchange or its test network,
// as the shared "testnet" flag says, logged in with the API key and secret.
#include "DuraZavuzovi/login_thread.h"

#include "binance_api_wapper.h"
#include "global_value.h"
#include "platform/errors.h"
#include "platform/hmac.h"

#include <memory>
#include <string>

namespace DuraZavuzovi {

namespace {

// The account's name in the session (the trade store's file name, the
// signal client's name): the network and a digest of the API key, which
// tells accounts apart without ever showing the key itself.
std::string account_name(const std::string& api_key, bool testnet)
{
    return std::string(testnet ? "testnet-" : "live-") +
           platform::hmac_sha256_hex("Pexaron Binance account", api_key).substr(0, 16);
}

}  // namespace

Login_thread::Outcome Login_thread::login_binance()
{
    const std::string api_key = lineEdit_email.toStdString();
    // Made here: the connectivity check runs as the client is made.
    auto client = std::make_shared<binance_api_wapper::binance_wapper>(api_key, lineEdit_password.toStdString());
    // Its requests end by their own deadline; there is no link to close.
    if (!adopt(client, nullptr))
        throw platform::ThreadClosed();

    const auto [created, message] = client->check_login();
    if (!created) {
        const std::string why = message.value_or("the exchange client could not be made");
        if (why.find("502 Bad Gateway") != std::string::npos)
            return failure(QString::fromLatin1(kBinanceTestnetDown));
        return failure(login_error(readable_reason(why)));
    }
    check_exit();
    const auto [ok, reason] = client->connect();
    check_exit();
    if (!ok)
        return failure(login_error(readable_reason(reason)));
    const bool testnet = client->testnet();
    return success(std::move(client), account_name(api_key, testnet), "USDT");
}

}  // namespace DuraZavuzovi
