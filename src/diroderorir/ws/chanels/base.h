#pragma once
// Common base of the IQ Option request channels: a channel is bound to the
// connection, builds one request message per call and hands it to the
// connection's sender; it never waits for the answer. Also the value
// conversions the requests apply to their fields.
#include "diroderorir/request_sender.h"
#include "platform/json.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace diroderorir::ws::chanels {

using platform::Json;

// A request field that cannot take the form its request needs (an unselected
// balance, a text where a number is wanted, an unknown stream name). The call
// ends with it before anything is sent.
struct RequestError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class Base {
public:
    explicit Base(RequestSender& api) : api(api) {}

    // Passes the four values unchanged to the connection's sender.
    void send_websocket_request(const std::string& name, const Json& msg, const std::string& request_id = "",
                                bool no_force_send = true) const
    {
        api.send_websocket_request(name, msg, request_id, no_force_send);
    }
    // Hands an order to the connection's sender, which holds it back once
    // orders are stopped.
    void send_order_request(const std::string& name, const Json& msg, const std::string& request_id = "") const
    {
        api.send_order_request(name, msg, request_id);
    }

protected:
    // The connection the channel sends on; not owned.
    RequestSender& api;
};

// Integer of a field: an integer as it is, a float cut toward zero, a text
// holding a decimal integer (sign and blanks around allowed), a boolean as 0
// or 1. Anything else, null included, throws RequestError.
long long to_integer(const Json& value, const char* field);
// Float of a field: numbers as they are, a decimal text read as a number.
double to_float(const Json& value, const char* field);
// A number as it is (a boolean as 0 or 1); anything else, texts included,
// throws RequestError. For the minutes the expiry rules compute with.
double to_number(const Json& value, const char* field);
// Text of a field as str() would write it (76 gives "76").
std::string to_text(const Json& value);
// Truth of a field: null, false, zero, the empty text, list or object are
// false; everything else is true.
bool truth(const Json& value);
// A number multiplied by a whole factor, keeping its kind (5 gives 300,
// 5.0 gives 300.0); throws RequestError for anything but a number and for
// an integer whose product does not fit in a long long.
Json times(const Json& value, long long factor, const char* field);
// The connection's selected balance id as an integer; throws RequestError
// while none is selected.
long long selected_balance_id(const RequestSender& api);
// The next digital expiry for `duration` minutes from the connection's
// server time (whole epoch seconds); the rule of the quote and strike-list
// requests.
long long digital_expiration_from_server(const RequestSender& api, long long duration);
// The form of most requests: {"name": request[, "version": version], "body": body}.
Json request_message(const std::string& request, const std::optional<std::string>& version, Json body);
// The subscription form shared by every stream request:
// {"name", "params": {"routingFilters": filters}[, "version"]}.
Json stream_message(const std::string& stream, Json routing_filters, const std::optional<std::string>& version);

// A channel whose requests name the next digital expiry, read from the
// connection's server time.
class DigitalExpiryBase : public Base {
public:
    using Base::Base;
    long long get_digital_expiration_time(long long duration) const
    {
        return digital_expiration_from_server(api, duration);
    }
};

}  // namespace diroderorir::ws::chanels
