#include "platform/binance_client.h"

#include "platform/errors.h"
#include "platform/hmac.h"
#include "platform/logging.h"
#include "platform/pytext.h"

#include <chrono>

namespace platform::binance {

namespace {

constexpr std::string_view kLogger = "binance_client";
constexpr std::size_t kFuturesIdleSessions = 64;
// Enough for every message of the exchange and a gateway's error page (the
// login looks for "502 Bad Gateway" in it).
constexpr std::size_t kMaxErrorText = 512;

std::string api_error_text(long long code, const std::string& message)
{
    return "APIError(code=" + std::to_string(code) + "): " + message;
}

long long wall_clock_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

APIError::APIError(long long code, std::string message, long status)
    : std::runtime_error(api_error_text(code, log::clip(message, kMaxErrorText))),
      code_(code),
      message_(log::clip(std::move(message), kMaxErrorText)),
      status_(status)
{
}

std::string number_text(double value)
{
    std::string r = py::repr(value);
    const auto e = r.find('e');
    if (e == std::string::npos) {
        if (r.size() > 2 && r.compare(r.size() - 2, 2, ".0") == 0)
            r.resize(r.size() - 2);
        return r;
    }
    std::string mantissa = r.substr(0, e);
    const int exponent = std::stoi(r.substr(e + 1));
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits = mantissa;
    long point = static_cast<long>(mantissa.size());
    if (const auto dot = mantissa.find('.'); dot != std::string::npos) {
        digits = mantissa.substr(0, dot) + mantissa.substr(dot + 1);
        point = static_cast<long>(dot);
    }
    point += exponent;
    std::string out;
    if (point <= 0)
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    else if (point >= static_cast<long>(digits.size()))
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    else
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    return negative ? "-" + out : out;
}

Params signed_query(Params params, std::string_view secret, long long timestamp_ms, long long recv_window_ms)
{
    params.emplace_back("recvWindow", std::to_string(recv_window_ms));
    params.emplace_back("timestamp", std::to_string(timestamp_ms));
    params.emplace_back("signature", hmac_sha256_hex(secret, urlencode(params)));
    return params;
}

std::optional<APIError> reply_error(const HttpResponse& reply)
{
    return reply_error(reply, reply.json());
}

std::optional<APIError> reply_error(const HttpResponse& reply, const std::optional<Json>& body)
{
    if (reply.status_code >= 200 && reply.status_code < 300 && body)
        return std::nullopt;
    if (body && body->is_object()) {
        const Json* msg = find_member(*body, "msg");
        if (const std::optional<long long> code = whole_number(find_member(*body, "code"))) {
            std::string message = msg && msg->is_string() ? msg->get<std::string>() : py::dumps(*body);
            return APIError(*code, std::move(message), reply.status_code);
        }
    }
    return APIError(0, "Invalid JSON error message from Binance: " + reply.text, reply.status_code);
}

Client::Client(std::string api_key, std::string api_secret, ClientOptions options)
    : api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      options_(std::move(options)),
      // Every trade thread places its own calls, so a burst of signals opens
      // as many connections at once; keeping them all idle afterwards lets
      // the next burst reuse them instead of paying a TLS handshake each.
      futures_(options_.futures_url, kFuturesIdleSessions),
      spot_(options_.spot_url)
{
    for (RestClient* rest : {&futures_, &spot_}) {
        rest->set_timeout(options_.timeout);
        rest->set_ca_bundle(options_.ca_bundle);
        rest->set_default_header("Accept", "application/json");
        rest->set_default_header("User-Agent", "pexaron-signal");
    }
    futures_.set_default_header("X-MBX-APIKEY", api_key_);
    call(spot_, "GET", "/api/v3/ping", {}, false);
}

Json Client::call(RestClient& rest, const std::string& method, const std::string& path, Params params, bool sign)
{
    RestRequest request;
    request.method = method;
    request.path = path;
    if (sign) {
        const long long now = options_.clock ? options_.clock() : wall_clock_ms();
        request.query = signed_query(std::move(params), api_secret_, now, options_.recv_window_ms);
    } else {
        request.query = std::move(params);
    }
    log::debug(kLogger, method + " " + path);
    const HttpResponse reply = rest.call(request);
    if (reply.transport_failed()) {
        log::debug(kLogger, method + " " + path + ": no reply: " + reply.error);
        throw NetworkError(reply.error);
    }
    std::optional<Json> body = reply.json();
    if (std::optional<APIError> error = reply_error(reply, body)) {
        log::debug(kLogger, method + " " + path + ": " + error->what());
        throw *error;
    }
    return std::move(*body);
}

Json Client::futures_account_balance()
{
    return call(futures_, "GET", "/fapi/v2/balance", {}, true);
}

Json Client::futures_exchange_info()
{
    return call(futures_, "GET", "/fapi/v1/exchangeInfo", {}, false);
}

Json Client::futures_get_all_orders(const std::string& symbol, long long orderId)
{
    return call(futures_, "GET", "/fapi/v1/allOrders", {{"symbol", symbol}, {"orderId", std::to_string(orderId)}},
                true);
}

Json Client::futures_change_leverage(const std::string& symbol, long long leverage)
{
    return call(futures_, "POST", "/fapi/v1/leverage", {{"symbol", symbol}, {"leverage", std::to_string(leverage)}},
                true);
}

Json Client::futures_orderbook_ticker()
{
    return call(futures_, "GET", "/fapi/v1/ticker/bookTicker", {}, false);
}

Json Client::futures_create_order(const Params& params)
{
    return call(futures_, "POST", "/fapi/v1/order", params, true);
}

Json Client::futures_account_trades(const std::string& symbol, long long orderId)
{
    return call(futures_, "GET", "/fapi/v1/userTrades", {{"symbol", symbol}, {"orderId", std::to_string(orderId)}},
                true);
}

}  // namespace platform::binance
