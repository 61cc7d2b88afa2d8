/*
 * Converts loosely typed JSON fields into the values requests need and builds the message
 * envelopes around them. The strict conversions end in fail, which throws RequestError, so a
 * channel that converts its fields before sending sends nothing when one is unusable. The balance
 * and expiry helpers read the connection at each call and keep no copy, so their results follow
 * its current state.
 */
#include "diroderorir/ws/chanels/base.h"

#include "diroderorir/expiration.h"
#include "diroderorir/numbers.h"
#include "platform/pytext.h"

#include <cmath>
#include <limits>

namespace diroderorir::ws::chanels {

namespace {

// Being noreturn, it lets the converters end in a call to it with no return value after it.
[[noreturn]] void fail(const char* field, const Json& value, const char* wanted)
{
    throw RequestError(std::string(field) + ": " + wanted + " wanted, got " + platform::py::dumps(value));
}

}  // namespace

long long to_integer(const Json& value, const char* field)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // Has to come before the is_number_integer test, which is also true for unsigned values;
    // otherwise a value above the long long maximum would be converted without the range check.
    if (value.is_number_unsigned()) {
        const auto v = value.get<unsigned long long>();
        if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            fail(field, value, "an integer");
        return static_cast<long long>(v);
    }
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        // Cutting first means -2.9 gives -2. NaN and the infinities pass through trunc and are
        // caught by isfinite, since casting them to an integer would be undefined.
        const double t = std::trunc(value.get<double>());
        // 2^63 is exact in a double; anything at or past it does not fit.
        if (!std::isfinite(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0)
            fail(field, value, "an integer");
        return static_cast<long long>(t);
    }
    if (value.is_string()) {
        // A text that does not parse falls through to the fail at the end.
        if (auto v = platform::py::to_int(value.get<std::string>()))
            return *v;
    }
    fail(field, value, "an integer");
}

double to_float(const Json& value, const char* field)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        if (auto v = platform::py::to_float(value.get<std::string>()))
            return *v;
    }
    fail(field, value, "a number");
}

double to_number(const Json& value, const char* field)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number())
        return value.get<double>();
    fail(field, value, "a number");
}

std::string to_text(const Json& value) { return platform::py::str(value); }

bool truth(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<long long>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
        // NaN differs from zero and so counts as true.
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value.empty();
    }
    return true;
}

Json times(const Json& value, long long factor, const char* field)
{
    // Floats are multiplied without an overflow check; integers and booleans go through
    // checked_product, so true times 60 gives the integer 60.
    if (value.is_number_float())
        return value.get<double>() * static_cast<double>(factor);
    if (value.is_number_integer() || value.is_boolean()) {
        if (const auto product = checked_product(to_integer(value, field), factor))
            return *product;
        fail(field, value, "a smaller number");
    }
    fail(field, value, "a number");
}

long long selected_balance_id(const RequestSender& api) { return to_integer(api.balance_id(), "user_balance_id"); }

long long digital_expiration_from_server(const RequestSender& api, long long duration)
{
    return digital_expiration_time(api.server_timestamp(), duration);
}

Json request_message(const std::string& request, const std::optional<std::string>& version, Json body)
{
    Json msg = Json::object();
    msg["name"] = request;
    // Without a version the key is left out altogether rather than sent as null.
    if (version)
        msg["version"] = *version;
    msg["body"] = std::move(body);
    return msg;
}

Json stream_message(const std::string& stream, Json routing_filters, const std::optional<std::string>& version)
{
    Json msg = Json::object();
    msg["name"] = stream;
    msg["params"] = Json::object();
    // The filters sit one level down, under "params", while the version stays beside the name.
    msg["params"]["routingFilters"] = std::move(routing_filters);
    if (version)
        msg["version"] = *version;
    return msg;
}

}  // namespace diroderorir::ws::chanels
