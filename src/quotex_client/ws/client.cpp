#include "quotex_client/ws/client.h"

#include "platform/logging.h"
#include "platform/pytext.h"
#include "quotex_client/api.h"
#include "quotex_client/money.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quotex_client::ws {

using platform::Json;

namespace {

constexpr std::string_view kLogger = "quotex_client.ws.client";
constexpr std::string_view kAuthorised = R"(42["s_authorization"])";

// A payload read the way a dynamically typed reader reads it fails where the
// value has the wrong kind or lacks a member; the guarded steps drop such a
// failure, the others end their step with it.
struct Mismatch : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::size_t utf8_length(std::string_view text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// len() of a value: items, members or characters; scalars have none.
std::optional<std::size_t> length_of(const Json& v)
{
    if (v.is_array() || v.is_object())
        return v.size();
    if (v.is_string())
        return utf8_length(v.get_ref<const std::string&>());
    return std::nullopt;
}

// Whether P holds K: a record with the member K, a list with the text K as an
// item, a text in which K occurs. Any other value is a mismatch.
bool holds(const Json& P, std::string_view K)
{
    if (P.is_object())
        return P.contains(K);
    if (P.is_array()) {
        for (const Json& item : P)
            if (item.is_string() && item.get_ref<const std::string&>() == K)
                return true;
        return false;
    }
    if (P.is_string())
        return P.get_ref<const std::string&>().find(K) != std::string::npos;
    throw Mismatch("not a container");
}

// P[key] of a record; a missing member or another kind is a mismatch.
const Json& member(const Json& P, std::string_view key)
{
    if (!P.is_object())
        throw Mismatch("not a record");
    auto it = P.find(key);
    if (it == P.end())
        throw Mismatch("no member " + std::string(key));
    return *it;
}

// P[i] of a list, or the i-th character of a text.
Json item(const Json& P, std::size_t i)
{
    if (P.is_array()) {
        if (i >= P.size())
            throw Mismatch("index out of range");
        return P[i];
    }
    if (P.is_string()) {
        const std::string& s = P.get_ref<const std::string&>();
        std::size_t at = 0;
        for (std::size_t n = 0; at < s.size(); ++n) {
            std::size_t len = 1;
            while (at + len < s.size() && (static_cast<unsigned char>(s[at + len]) & 0xC0) == 0x80)
                ++len;
            if (n == i)
                return s.substr(at, len);
            at += len;
        }
        throw Mismatch("index out of range");
    }
    throw Mismatch("not a sequence");
}

// Runs visit(E) for each value a loop over P visits, in order: items,
// member names or characters. One pass over P, whatever its size; what visit
// throws ends the loop there. A name or a character is handed over in one
// text value reused for the whole pass, so a megabyte of text costs no
// allocation per character: that cost, on a busy machine or with a stack
// trace kept per allocation, held the reading of the link up for seconds.
template <class Visit>
void for_each_element(const Json& P, Visit&& visit)
{
    if (P.is_array()) {
        for (const Json& E : P)
            visit(E);
    } else if (P.is_object()) {
        Json E = std::string();
        for (auto it = P.begin(); it != P.end(); ++it) {
            E.get_ref<std::string&>() = it.key();
            visit(std::as_const(E));
        }
    } else if (P.is_string()) {
        const std::string& s = P.get_ref<const std::string&>();
        Json E = std::string();
        for (std::size_t at = 0; at < s.size();) {
            std::size_t len = 1;
            while (at + len < s.size() && (static_cast<unsigned char>(s[at + len]) & 0xC0) == 0x80)
                ++len;
            E.get_ref<std::string&>().assign(s, at, len);
            visit(std::as_const(E));
            at += len;
        }
    } else {
        throw Mismatch("not iterable");
    }
}

// A value used as a table key; lists and records cannot be keys, and
// neither can NaN or an infinity, which equal nothing (not even themselves)
// and so could never be found again.
const Json& key_of(const Json& v)
{
    if (v.is_array() || v.is_object())
        throw Mismatch("not a key");
    if (v.is_number_float() && !std::isfinite(v.get<double>()))
        throw Mismatch("not a key");
    return v;
}

// Whether a field read as money is an amount; one log line when it is not,
// and nothing is filed from it.
bool amount_or_refuse(const Json& value, std::string_view what)
{
    if (is_amount(value))
        return true;
    platform::log::error(kLogger, std::string(what) + " that is no amount of money was refused");
    return false;
}

// The payload of a frame: the JSON after its first character (text) or its
// first byte (binary: the engine packet type).
std::optional<Json> payload_of(const std::string& frame, bool binary)
{
    if (frame.empty())
        return std::nullopt;
    std::size_t skip = 1;
    if (!binary)
        while (skip < frame.size() && (static_cast<unsigned char>(frame[skip]) & 0xC0) == 0x80)
            ++skip;
    return platform::parse_json(std::string_view(frame).substr(skip));
}

template <class F>
void guarded(F&& f)
{
    try {
        f();
    } catch (const std::exception&) {
        // Dropped without a word: a payload of another shape files nothing.
    }
}

}  // namespace

WebsocketClient::WebsocketClient(std::weak_ptr<quotex_client> api, const std::string& url,
                                 platform::WebSocketApp::Options options)
    : WebSocketLink(std::move(api), url, std::move(options), kLogger)
{
}

void WebsocketClient::run()
{
    WebSocketLink::run();
    if (auto owner = api())
        owner->wake();
}

std::string WebsocketClient::status() const
{
    std::lock_guard lock(status_mutex_);
    return status_;
}

void WebsocketClient::on_error(platform::WebSocketApp& wss, const std::string& error)
{
    WebSocketLink::on_error(wss, error);
    if (auto owner = api())
        owner->wake();
}

void WebsocketClient::on_close(platform::WebSocketApp& wss, std::optional<int> code, std::optional<std::string> reason)
{
    WebSocketLink::on_close(wss, code, std::move(reason));
    if (auto owner = api())
        owner->link_lost();
}

void WebsocketClient::on_message(platform::WebSocketApp& wss, const std::string& raw_message, bool binary)
{
    const std::shared_ptr<quotex_client> api = this->api();
    if (!api || !state_)
        return;
    // Whatever happens below, the waiters of this connection look again.
    struct Wake {
        quotex_client& api;
        ~Wake() { api.wake(); }
    } wake{*api};

    // 1. No send lock across the handling: a frame sent from another thread
    //    is queued to this thread and written between two frames, so a send
    //    never overlaps the handling anyway; holding the lock here would
    //    only keep senders waiting, and drop their frames at their deadline,
    //    while a large frame is read.

    // 2. The frame, masked (it may carry the session); masked only when it
    //    is written at all.
    if (platform::log::enabled(kLogger, platform::log::Level::Debug))
        platform::log::debug(kLogger, binary ? "binary frame of " + std::to_string(raw_message.size()) + " bytes"
                                             : platform::log::mask_secrets(raw_message));

    // 3. The observer sees every frame first.
    if (const RawObserver observer = api->client_callback())
        observer(raw_message, binary);

    const bool text = !binary;

    // 4. The socket.io connect packet: answered with the authorization
    //    frame, written directly under the send lock (held by a sender only
    //    while it hands over its frame), never logged.
    if (text && raw_message == "40" && !state_->check_auth_finish()) {
        if (const std::optional<std::string> frame = state_->SSID()) {
            std::lock_guard lock(state_->ssl_Mutex);
            wss.send(*frame);
            state_->raise_auth_send_count();
        }
    }

    // 5. A header: its attachment is the next frame.
    const bool header = text && raw_message.find("451-") != std::string::npos;
    if (header)
        api->set_temp_status(raw_message);

    // 6. The attachment of a settings-list or candle-list header; the header
    //    stays pending until its payload is stored.
    if (!header) {
        guarded([&] {
            const std::string pending = api->_temp_status();
            if (pending == kSettingsList) {
                const std::optional<Json> list = payload_of(raw_message, binary);
                if (!list)
                    throw Mismatch("not JSON");
                api->settings_list.write([&](Json& slot) { slot = *list; });
                api->set_temp_status("");
            } else if (pending == kCandleList) {
                const std::optional<Json> R = payload_of(raw_message, binary);
                if (!R)
                    throw Mismatch("not JSON");
                const Json& asset = member(*R, "asset");
                if (!asset.is_string())
                    throw Mismatch("asset is no text");
                api->candle_v2_data.set(asset.get<std::string>(), member(*R, "history"));
                api->set_temp_status("");
            }
        });
    }

    // 7. The broker accepted the authorization.
    if (text && raw_message == kAuthorised)
        state_->set_authorized();

    // 8. Every payload by its content.
    if (const std::optional<Json> P = payload_of(raw_message, binary)) {
        try {
            dispatch_content(*api, *P);
        } catch (const std::exception&) {
            // A payload of another shape ends its filing there.
        }
    }

    // 9. The two announced payloads: the next frame is theirs.
    if (text && (raw_message == kMessageClos || raw_message == kMessageCancel)) {
        std::lock_guard status_lock(status_mutex_);
        status_ = raw_message;
    }
}

void WebsocketClient::dispatch_content(quotex_client& api, const Json& P)
{
    // 8.1 The broker's signals: asset, then the entry's third item.
    guarded([&] {
        if (!holds(P, "signals"))
            return;
        for_each_element(member(P, "signals"), [&](const Json& E) {
            const Json asset = key_of(item(E, 0));
            const Json key = key_of(item(E, 2));
            const Json S = item(item(E, 1), 0);
            // "dir" is kept even when "timeFrame" is missing: set one by one.
            const Json dir = member(S, "signal");
            api.signal_data.write([&](Json& table) {
                table[platform::py::str(asset)][platform::py::str(key)]["dir"] = dir;
            });
            const Json duration = member(S, "timeFrame");
            api.signal_data.write([&](Json& table) {
                table[platform::py::str(asset)][platform::py::str(key)]["duration"] = duration;
            });
        });
    });

    // 8.2 The asset list: a list of rows of exactly 27 fields, each named
    //     by a text in field 1. Anything else that looks like one leaves the
    //     table in force as it is.
    guarded([&] {
        if (!P.is_array() || P.empty() || length_of(P[0]) != std::size_t{27})
            return;
        const bool rows = std::all_of(P.begin(), P.end(), [](const Json& row) {
            return row.is_array() && row.size() == 27 && row[1].is_string();
        });
        if (!rows) {
            platform::log::error(kLogger, "an asset list of another shape was ignored");
            return;
        }
        api.updateAssets_data.set(P);
    });

    // 8.3 A quote tick: the first item of the list, four fields long.
    guarded([&] {
        if (!P.is_array() || P.empty() || length_of(P[0]) != std::size_t{4})
            return;
        const Json& T = P[0];
        const Json asset = item(T, 0);
        if (!asset.is_string())
            return;
        Json quote = Json::object();
        quote["time"] = item(T, 1);
        quote["price"] = item(T, 2);
        api.realtime_price.write([&](std::map<std::string, QuoteQueue>& table) {
            auto it = table.find(asset.get<std::string>());
            if (it != table.end())  // no quote stream started: nothing to record
                it->second.append(std::move(quote));
        });
    });

    // 8.4 to 8.8 share one guard (the caller's): a mismatch ends them.
    if (holds(P, "index"))
        api.getcandle_data.set(key_of(member(P, "index")), P);

    // A balance that is no amount leaves the one in force as it is.
    if (holds(P, "balance")) {
        const Json& isDemo = member(P, "isDemo");
        const Json& balance = member(P, "balance");
        if (platform::py_equal(isDemo, 0)) {
            if (amount_or_refuse(balance, "a live balance"))
                state_->set_real_balance(balance);
        } else if (platform::py_equal(isDemo, 1)) {
            if (amount_or_refuse(balance, "a demo balance"))
                state_->set_practice_balance(balance);
        }
    }

    if (holds(P, "liveBalance") && holds(P, "demoBalance")) {
        if (const Json& demo = member(P, "demoBalance"); amount_or_refuse(demo, "a demo balance"))
            state_->set_practice_balance(demo);
        if (const Json& live = member(P, "liveBalance"); amount_or_refuse(live, "a live balance"))
            state_->set_real_balance(live);
    }

    // Filed only while its order waits for it: a late answer leaves nothing.
    if (holds(P, "requestId"))
        api.file_reply(platform::py::str(member(P, "requestId")), P);

    // A refund or closed deal is kept only for an order this link carries:
    // one that came too late for its order, after its result wait, or for
    // an order never placed here is dropped.
    const std::string status = this->status();
    if (status == kMessageClos) {
        guarded([&] {
            for_each_element(member(P, "deals"), [&](const Json& D) {
                if (holds(D, "id") && holds(D, "profit") && !platform::py_equal(member(D, "closePrice"), 0) &&
                    amount_or_refuse(member(D, "profit"), "a closed deal's profit"))
                    api.file_deal_record(api.check_win_close_data, key_of(member(D, "id")), D);
            });
        });
        std::lock_guard status_lock(status_mutex_);
        status_.clear();
    } else if (status == kMessageCancel) {
        const Json& ticket = key_of(member(P, "ticket"));
        if (amount_or_refuse(member(P, "amount"), "a refund"))
            api.file_deal_record(api.check_win_refund_data, ticket, P);
        std::lock_guard status_lock(status_mutex_);
        status_.clear();
    }
}

}  // namespace quotex_client::ws
