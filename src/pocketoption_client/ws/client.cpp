#include "pocketoption_client/ws/client.h"

#include "platform/logging.h"
#include "platform/pytext.h"
#include "platform/socketio.h"
#include "pocketoption_client/api.h"

#include <cctype>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace pocketoption_client::ws {

namespace {

constexpr std::string_view kLogger = "pocketoption_client.ws.client";

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// A payload that must decode: a binary frame holding UTF-8 JSON.
Json decode_payload(const std::string& frame, bool binary)
{
    if (!binary)
        throw std::runtime_error("the awaited attachment came as a text frame");
    std::optional<Json> value = platform::parse_json(frame);
    if (!value)
        throw std::runtime_error("the attachment is not UTF-8 JSON");
    return std::move(*value);
}

const Json& member(const Json& object, const char* key)
{
    const Json* value = platform::find_member(object, key);
    if (!value)
        throw std::runtime_error(std::string("the payload has no \"") + key + "\"");
    return *value;
}

std::string text_form(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : platform::py::str(value);
}

bool is_refusal(const std::string& frame)
{
    // 42["NotAuthorized"] or 42["NotAuthorized", ...]
    return frame.rfind("42[\"NotAuthorized\"", 0) == 0;
}

// No account holds more than this: a balance past it is no balance.
constexpr double kMaxBalance = 1e15;

Json balance_of(const Json& payload)
{
    const Json& balance = member(payload, "balance");
    if (!balance.is_number() || !std::isfinite(balance.get<double>()) || std::fabs(balance.get<double>()) > kMaxBalance)
        throw std::runtime_error("the balance is no readable number");
    return balance;
}

// The account's currency: a short word of letters ("USD"); none otherwise.
std::optional<std::string> currency_of(const Json& payload)
{
    const Json* currency = platform::find_member(payload, "currency");
    if (!currency || !currency->is_string())
        return std::nullopt;
    const std::string& text = currency->get_ref<const std::string&>();
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    for (const char c : text)
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return std::nullopt;
    return text;
}

// A key of the payload that may file it, or nullptr (absent, or no id).
const Json* key_member(const Json& payload, const char* key)
{
    const Json* value = platform::find_member(payload, key);
    if (value && !readable_id(*value)) {
        platform::log::error(kLogger, std::string("a payload whose \"") + key + "\" is no id was dropped");
        return nullptr;
    }
    return value;
}

}  // namespace

WebsocketClient::WebsocketClient(std::weak_ptr<pocketoption_client> api, const std::string& url,
                                 platform::WebSocketApp::Options options)
    : WebSocketLink(std::move(api), url, std::move(options), kLogger)
{
}

void WebsocketClient::send_direct(const std::string& frame)
{
    if (!wss().send(frame))
        throw std::runtime_error("the WebSocket is not open");
}

void WebsocketClient::on_message(platform::WebSocketApp&, const std::string& frame, bool binary)
{
    const auto api = this->api();
    if (!state_ || !api)
        return;
    std::lock_guard lock(state_->ssl_Mutex);
    try {
        handle(*api, frame, binary);
    } catch (const std::exception& e) {
        platform::log::error(kLogger, std::string("incoming frame not handled: ") + e.what());
    }
}

void WebsocketClient::handle(pocketoption_client& api, const std::string& frame, bool binary)
{
    platform::log::debug(kLogger, (binary ? "binary frame: " : "frame: ") + frame);
    if (const global_value::Observer observer = global_value::client_callback()) {
        if (binary)
            observer(Json::binary(std::vector<std::uint8_t>(frame.begin(), frame.end())));
        else
            observer(Json(frame));
    }

    if (!paired(frame, binary)) {
        platform::log::error(kLogger, "a binary frame that no event announced was dropped");
        return;
    }
    if (!apply_pending_payload(api, frame, binary))
        return;
    if (binary)
        file_by_shape(api, frame);
    else
        authorize(frame);
}

// A binary frame is read only as the one attachment that the binary event
// before it announced; an event that announces any other number of them,
// and a binary acknowledgement (the broker acknowledges nothing of ours),
// are refused, and so are their attachments. Other text frames (a ping
// between a header and its attachment) leave an announced one due.
bool WebsocketClient::paired(const std::string& frame, bool binary)
{
    if (binary)
        return std::exchange(attachment_due_, false);
    // Only a binary packet's header ("45<n>-", "46<n>-") is worth reading.
    if (frame.size() < 2 || frame[0] != '4' || (frame[1] != '5' && frame[1] != '6'))
        return true;
    using platform::socketio::Kind;
    const platform::socketio::Frame kind = platform::socketio::classify(frame, false, platform::socketio::Version::Eio4);
    attachment_due_ = kind.kind == Kind::BinaryEvent && kind.attachments == 1;
    if (!attachment_due_ && (kind.kind == Kind::BinaryEvent || kind.kind == Kind::BinaryAck))
        platform::log::error(kLogger, "a binary packet announcing " + std::to_string(kind.attachments)
                                          + " attachments was refused");
    return true;
}

// Steps of the header and attachment chain; false when the frame was an
// attachment whose handling ends here.
bool WebsocketClient::apply_pending_payload(pocketoption_client& api, const std::string& frame, bool binary)
{
    if (!binary && (frame == kAssetsHeader || frame == kStreamHeader || frame == kBalanceHeader)) {
        api.set_async_name(frame);
        return true;
    }
    if (!binary && frame == "2") {
        // Engine protocol 4: the server's ping is answered at once, also
        // before the authorization (the server drops a silent client).
        send_direct("3");
        return true;
    }
    const std::string pending = api.async_name();
    if (pending.empty())
        return true;
    api.set_async_name({});
    const Json payload = decode_payload(frame, binary);
    if (pending == kAssetsHeader) {
        api.store_assets(payload);
    } else if (pending == kBalanceHeader) {
        const Json& is_demo = member(payload, "isDemo");
        if (is_demo != 0 && is_demo != 1)
            return true;
        const Json balance = balance_of(payload);
        // The currency first: whoever sees the balance sees its currency.
        if (const std::optional<std::string> currency = currency_of(payload))
            state_->set_currency(*currency);
        if (is_demo == 0)
            state_->set_real_balance(balance);
        else
            state_->set_practice_balance(balance);
    } else {
        if (!payload.is_array() || payload.empty() || !payload[0].is_array() || payload[0].size() < 3)
            throw std::runtime_error("the quote has no entry of asset, time and price");
        const Json& quote = payload[0];
        Json tick = Json::object();
        tick["time"] = quote[1];
        tick["price"] = quote[2];
        if (!api.append_tick(text_form(quote[0]), std::move(tick)))
            throw std::runtime_error("a quote of " + text_form(quote[0]) + ", whose stream was never started");
    }
    return true;
}

void WebsocketClient::authorize(const std::string& frame)
{
    if (!state_->check_auth_finish()) {
        if (contains(frame, "pingTimeout")) {
            platform::log::debug(kLogger, "40");
            send_direct("40");
            state_->raise_auth_send_count();
        } else if (contains(frame, "40")) {
            if (const std::optional<std::string> ssid = state_->SSID())
                send_direct(*ssid);
        } else if (is_refusal(frame)) {
            // The broker refused the session: the start ends at once with
            // this reason, and the facade tries no other region with it.
            state_->set_auth_refused(true);
            state_->set_error(kNotAuthorized);
        }
    }
    if (contains(frame, "successauth"))
        state_->set_authorized();
}

void WebsocketClient::file_by_shape(pocketoption_client& api, const std::string& frame)
{
    const std::optional<Json> value = platform::parse_json(frame);
    if (!value)
        return;
    if (value->is_object()) {
        if (const Json* index = key_member(*value, "index"))
            api.store_candles(*index, *value);
        if (const Json* request_id = key_member(*value, "requestId"))
            api.store_request(text_form(*request_id), *value);
        const Json* ticket = key_member(*value, "ticket");
        if (ticket && value->contains("amount"))
            api.store_refund(*ticket, *value);
    } else if (value->is_array()) {
        for (const Json& deal : *value) {
            if (!deal.is_object() || !deal.contains("profit"))
                continue;
            if (const Json* id = key_member(deal, "id"))
                api.store_closed_deal(*id, deal);
        }
    }
}

void WebsocketClient::on_close(platform::WebSocketApp& wss, std::optional<int> code, std::optional<std::string> reason)
{
    WebSocketLink::on_close(wss, code, std::move(reason));
    // Nothing reopens this link: it is closed for good.
    if (state_)
        state_->mark_closed();
    if (auto owner = api())
        owner->link_closed(*this);
}

}  // namespace pocketoption_client::ws
