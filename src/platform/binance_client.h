#pragma once
// The least client of the Binance USD-M futures REST interface that the
// Binance wrapper needs: the connectivity check of the spot interface, the
// futures account balance, exchange information, leverage, book ticker, new
// order, all orders and account trades. Signed requests carry "recvWindow" and
// "timestamp" after their own parameters and then "signature", the
// HMAC-SHA256 of that query with the API secret; the API key goes in the
// "X-MBX-APIKEY" header. Any thread may call at once.
//
// Failures are thrown: the exchange's error body as APIError ("APIError(code=
// -2015): Invalid API-key, IP, or permissions for action."), a reply that is no
// JSON as APIError code 0 ("Invalid JSON error message from Binance: <body>"),
// and a request that got no reply as NetworkError with the HTTP layer's text.
// An error carries at most the first 512 bytes of the exchange's message or
// body, so a hostile answer never becomes a huge log line or trade record.
// Neither the key nor the secret is ever written to a log line or an error.
#include "platform/json.h"
#include "platform/rest_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::binance {

class APIError : public std::runtime_error {
public:
    // The message is kept to its first 512 bytes.
    APIError(long long code, std::string message, long status = 0);
    long long code() const { return code_; }
    const std::string& message() const { return message_; }
    long status() const { return status_; }  // the HTTP status; 0 when not known

private:
    long long code_;
    std::string message_;
    long status_;
};

using Params = std::vector<std::pair<std::string, std::string>>;

// A number as a request carries it: the shortest decimal that reads back as
// the same double, never in exponent form (0.003, 250, 0.00001, 1e16 as
// 10000000000000000).
std::string number_text(double value);

// The query of a signed request: the parameters, "recvWindow" and
// "timestamp", then "signature" = hex HMAC-SHA256(secret, urlencode of the
// query before it).
Params signed_query(Params params, std::string_view secret, long long timestamp_ms, long long recv_window_ms);

// The error a reply stands for, or nothing for a 2xx JSON reply.
std::optional<APIError> reply_error(const HttpResponse& reply);
// The same for a reply whose body was parsed already (nullopt: no JSON).
std::optional<APIError> reply_error(const HttpResponse& reply, const std::optional<Json>& body);

struct ClientOptions {
    std::string futures_url;  // "https://fapi.binance.com"
    std::string spot_url;     // "https://api.binance.com": the connectivity check
    std::chrono::milliseconds timeout{10000};
    long long recv_window_ms = 5000;
    std::string ca_bundle;  // empty: as the HTTP session decides
    // Milliseconds since the epoch for the "timestamp" parameter; the wall
    // clock (the exchange checks it against its own).
    std::function<long long()> clock;
};

class Client {
public:
    // Keeps the key and secret and runs the connectivity check (GET
    // /api/v3/ping on the spot interface); throws when it fails.
    Client(std::string api_key, std::string api_secret, ClientOptions options);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Json futures_account_balance();                                          // GET /fapi/v2/balance, signed
    Json futures_exchange_info();                                            // GET /fapi/v1/exchangeInfo
    Json futures_get_all_orders(const std::string& symbol, long long orderId);  // GET /fapi/v1/allOrders, signed
    Json futures_change_leverage(const std::string& symbol, long long leverage);  // POST /fapi/v1/leverage, signed
    Json futures_orderbook_ticker();                                         // GET /fapi/v1/ticker/bookTicker
    Json futures_create_order(const Params& params);                         // POST /fapi/v1/order, signed
    Json futures_account_trades(const std::string& symbol, long long orderId);  // GET /fapi/v1/userTrades, signed

    const ClientOptions& options() const { return options_; }

private:
    Json call(RestClient& rest, const std::string& method, const std::string& path, Params params, bool sign);

    const std::string api_key_;
    const std::string api_secret_;
    const ClientOptions options_;
    RestClient futures_;
    RestClient spot_;
};

}  // namespace platform::binance
