#include "pocketoption_client/ws/client.h"

#include "platform/logging.h"
#include "platform/pytext.h"
#include "pocketoption_client/api.h"

#include <exception>
#include <stdexcept>
#include <string_view>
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

    if (!apply_pending_payload(api, frame, binary))
        return;
    if (binary)
        file_by_shape(api, frame);
    else
        authorize(frame);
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
        if (is_demo == 0)
            state_->set_real_balance(member(payload, "balance"));
        else if (is_demo == 1)
            state_->set_practice_balance(member(payload, "balance"));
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
    try {
        if (value->is_object()) {
            if (const Json* index = platform::find_member(*value, "index"))
                api.store_candles(*index, *value);
            if (const Json* request_id = platform::find_member(*value, "requestId"))
                api.store_request(text_form(*request_id), *value);
            const Json* ticket = platform::find_member(*value, "ticket");
            if (ticket && value->contains("amount"))
                api.store_refund(*ticket, *value);
        } else if (value->is_array()) {
            for (const Json& deal : *value)
                if (deal.is_object() && deal.contains("id") && deal.contains("profit"))
                    api.store_closed_deal(deal["id"], deal);
        }
    } catch (const std::exception&) {
        // A value that cannot serve as a key: what was stored stays.
    }
}

void WebsocketClient::on_error(platform::WebSocketApp& wss, const std::string& error)
{
    WebSocketLink::on_error(wss, error);
    if (auto owner = api())
        owner->wake_waiters();
}

void WebsocketClient::on_close(platform::WebSocketApp& wss, std::optional<int> code, std::optional<std::string> reason)
{
    WebSocketLink::on_close(wss, code, std::move(reason));
    if (auto owner = api())
        owner->wake_waiters();
}

}  // namespace pocketoption_client::ws
