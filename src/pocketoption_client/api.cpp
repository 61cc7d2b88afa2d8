/*
 * Runs one Pocket Option connection: it makes and retires WebSocket links, files incoming replies
 * in keyed slots, and sends frames and HTTP requests. connect() logs out first, then
 * start_websocket() makes a link with its own state, starts its receive thread and waits for the
 * outcome. An order's reply goes into buy_info; refund and closed-deal records are checked against
 * the stake found there and give the value in deal_results, which finish_order() reads. close()
 * raises closes_ so that a start under way can notice it, and ws_mutex_ guards the list of links
 * whose threads may still run.
 */
#include "pocketoption_client/api.h"

#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/proxy_url.h"
#include "platform/settings.h"
#include "pocketoption_client/ws/client.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace pocketoption_client {

namespace {

constexpr std::string_view kLogger = "pocketoption_client.api";
// Bounds the wait for one link's receive thread. The destructor retires its links one after
// another, so two stuck links can hold it for ten seconds.
constexpr auto kRetireWait = std::chrono::seconds(5);

std::chrono::milliseconds send_lock_timeout()
{
    // A setting of zero or less means the 30 second default, so the lock is never tried with no
    // waiting time.
    int seconds = platform::settings::int_value("pocketoption/send_lock_timeout_seconds");
    return std::chrono::seconds(seconds > 0 ? seconds : 30);
}

std::optional<platform::ProxyConfig> proxy_for(const std::optional<Proxies>& proxies, const std::string& scheme)
{
    if (!proxies)
        return std::nullopt;
    // The key must match exactly. send_http_request() looks up a scheme already in lower case, so
    // an entry stored as "HTTPS" would not be found.
    const auto it = proxies->find(scheme);
    if (it == proxies->end())
        return std::nullopt;
    return platform::parse_proxy_url(it->second);
}

std::string scheme_of(const std::string& url)
{
    const auto colon = url.find("://");
    std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

// Header lines for a log record: the value of any cookie header left out.
std::string header_names(const platform::Headers& headers)
{
    std::string out;
    for (const auto& [name, value] : headers) {
        if (!out.empty())
            out += ", ";
        // Header names are case-insensitive, so the name is lowered for the comparison while the
        // log keeps its original spelling.
        QString lower = QString::fromStdString(name).toLower();
        out += name + ": " + (lower == "cookie" || lower == "set-cookie" ? std::string("<left out>") : value);
    }
    return "{" + out + "}";
}

// A loss takes at most the stake, and no option pays back more than this
// many stakes: a result outside is no result of the order.
constexpr double kMaxWinStakes = 100;
// Room for a stake and a result written as decimal fractions.
constexpr double kStakeSlack = 1e-9;
constexpr std::size_t kMaxIdLength = 256;

// The refunded amount less the stake; none unless the amount is a number
// from 0 to the stake.
std::optional<double> refund_result(const Json& record, double stake)
{
    const std::optional<double> amount = platform::finite_number(platform::find_member(record, "amount"));
    // With a stake of 10, an amount of 10 gives 0 and an amount of 4 gives -6, while 12 or -1
    // gives none. The slack grows with the stake, so rounding in a full refund does not get it
    // refused.
    if (!amount || *amount < 0 || *amount > stake * (1 + kStakeSlack))
        return std::nullopt;
    return *amount - stake;
}

// The profit of a closed deal; none unless it is a number from the whole
// stake lost to kMaxWinStakes stakes won.
std::optional<double> close_result(const Json& record, double stake)
{
    const std::optional<double> profit = platform::finite_number(platform::find_member(record, "profit"));
    // With a stake of 10, profits from -10 to 1000 pass. The slack applies to the loss side only,
    // where a whole lost stake lies right on the limit.
    if (!profit || *profit < -stake * (1 + kStakeSlack) || *profit > stake * kMaxWinStakes)
        return std::nullopt;
    return profit;
}

// Whether a closed-deal record is final: it has a close price other than 0.
// None when its close price is there but no number.
enum class DealEnd { NotFinal, Final };
std::optional<DealEnd> deal_end(const Json& record)
{
    const Json* close_price = platform::find_member(record, "closePrice");
    if (!close_price)
        return DealEnd::NotFinal;
    const std::optional<double> price = platform::finite_number(close_price);
    if (!price)
        return std::nullopt;
    return *price == 0 ? DealEnd::NotFinal : DealEnd::Final;
}

}  // namespace

// Accepts integers and strings of 1 to 256 bytes. A fractional number, null, an object or an empty
// string is no id, and the callers then leave the orders untouched.
bool readable_id(const Json& id)
{
    if (id.is_string())
        return !id.get_ref<const std::string&>().empty() && id.get_ref<const std::string&>().size() <= kMaxIdLength;
    return id.is_number_integer();
}

// None means that no result can be worked out for the order: the record checks divide wins and
// losses by this stake, so zero and negative amounts are left out too.
std::optional<double> order_stake(const Json& order)
{
    const std::optional<double> amount = platform::finite_number(platform::find_member(order, "amount"));
    if (!amount || *amount <= 0)
        return std::nullopt;
    return amount;
}

pocketoption_client::pocketoption_client(std::string wss, platform::Headers header_, std::optional<Proxies> proxies_,
                                         std::optional<std::string> set_ssid_, bool auto_logout_,
                                         std::optional<std::string> two_fa_token)
    : wss_url(std::move(wss)),
      header(std::move(header_)),
      proxies(std::move(proxies_)),
      set_ssid(std::move(set_ssid_)),
      auto_logout(auto_logout_),
      _2FA_TOKEN(std::move(two_fa_token))
{
    _prepare_logging();
    updateAssets_data.watch(link_);
    realtime_price.watch(link_);
    for (KeyedSlot<std::string>* slot : {&raw_e98, &server_timestamp})
        slot->watch(link_);
    for (KeyedSlot<Json>* slot : {&buy_info, &check_win_refund_data, &check_win_close_data})
        slot->watch(link_);
    request_data.watch(link_);
    getcandle_data.watch(link_);
    deal_results.watch(link_);
    // Only the proxies given here apply; the environment's never do.
    session.set_proxy(platform::ProxyConfig{});
    cache_ = std::make_unique<platform::SessionCache>(platform::SessionCache::kPocketOption);
}

// The object has to be owned by a shared_ptr: prepare_websocket() and register_exit_logout() hand
// out weak_from_this(), which would be empty for an object made any other way.
std::shared_ptr<pocketoption_client> pocketoption_client::create(std::string wss, platform::Headers header,
                                                                 std::optional<Proxies> proxies,
                                                                 std::optional<std::string> set_ssid, bool auto_logout,
                                                                 std::optional<std::string> two_fa_token)
{
    return std::make_shared<pocketoption_client>(std::move(wss), std::move(header), std::move(proxies),
                                                 std::move(set_ssid), auto_logout, std::move(two_fa_token));
}

pocketoption_client::~pocketoption_client()
{
    exit_hook_.withdraw();
    std::vector<std::shared_ptr<ws::WebsocketClient>> clients;
    {
        // Works on a copy because retire() locks ws_mutex_ itself and erases from clients_, which
        // would deadlock or upset a loop over the member.
        std::lock_guard lock(ws_mutex_);
        clients = clients_;
    }
    for (const auto& client : clients)
        retire(client);
}

// ---- reply slots ----

std::string pocketoption_client::async_name() const
{
    std::lock_guard lock(async_mutex_);
    return async_name_;
}

void pocketoption_client::set_async_name(std::string header_text)
{
    std::lock_guard lock(async_mutex_);
    async_name_ = std::move(header_text);
}

void pocketoption_client::store_assets(Json list)
{
    updateAssets_data.set(std::move(list));
}

// A reply without an id is still filed under its request but makes no order known. One with an
// unreadable id is refused before filing, so nobody waiting on the request is given it.
bool pocketoption_client::store_request(const std::string& request_id, Json reply)
{
    const Json* id = platform::find_member(reply, "id");
    if (id && !readable_id(*id)) {
        platform::log::error(kLogger, "an order reply whose id is no order id was refused");
        return false;
    }
    return request_data.file(request_id, std::move(reply), [&](const Json& filed) {
        if (id)
            know_order(*id, filed);
    });
}

// Makes the order known without filing the reply under a request. Unlike store_request(), it
// answers false when the id is missing, as there is then nothing to claim.
bool pocketoption_client::claim_order(const Json& reply)
{
    const Json* id = platform::find_member(reply, "id");
    if (!id || !readable_id(*id))
        return false;
    know_order(*id, reply);
    return true;
}

void pocketoption_client::know_order(const Json& id, const Json& reply)
{
    // One step: a deal record filed the moment the order is known finds its
    // stake beside it. The first claim clears the key's entries, so the
    // reply goes in after that.
    orders_.expect(id, [&] { buy_info.set(id, reply); });
}

// Returns whether the record was stored; it stays false when the amount is refused or orders_ does
// not run the callback. The result is set without looking at an earlier one, so a refund replaces
// what a closed deal gave.
bool pocketoption_client::store_refund(const Json& ticket, Json record)
{
    bool filed = false;
    orders_.file(ticket, [&] {
        const std::optional<Json> order = buy_info.get(ticket);
        const std::optional<double> stake = order ? order_stake(*order) : std::nullopt;
        std::optional<double> result;
        // With no known order or no usable stake there is nothing to check the amount against: the
        // record is filed and no result is set.
        if (stake) {
            result = refund_result(record, *stake);
            if (!result) {
                platform::log::error(kLogger, "a refund whose amount is no readable number for its order was refused");
                return;
            }
        }
        // The result first: whoever sees the record sees the result it gives.
        if (result)
            deal_results.set(ticket, *result);
        check_win_refund_data.set(ticket, std::move(record));
        filed = true;
    });
    return filed;
}

bool pocketoption_client::store_closed_deal(const Json& id, Json record)
{
    bool filed = false;
    orders_.file(id, [&] {
        const std::optional<DealEnd> end = deal_end(record);
        if (!end) {
            platform::log::error(kLogger, "a closed deal whose close price is no number was refused");
            return;
        }
        const std::optional<Json> order = buy_info.get(id);
        const std::optional<double> stake = order ? order_stake(*order) : std::nullopt;
        std::optional<double> result;
        // Profit is checked only for a final deal with a known stake. With stake 10, close price
        // 1.2 and profit 8 the result is 8; with close price 0 the record is filed, its profit
        // unread and no result set.
        if (*end == DealEnd::Final && stake) {
            result = close_result(record, *stake);
            if (!result) {
                platform::log::error(kLogger,
                                     "a closed deal whose profit is no readable number for its order was refused");
                return;
            }
        }
        // A refund, once there, is the deal's result.
        if (result && !check_win_refund_data.contains(id))
            deal_results.set(id, *result);
        // Stored after the result, as for a refund, so a reader woken by the record does not find
        // the result missing.
        check_win_close_data.set(id, std::move(record));
        filed = true;
    });
    return filed;
}

bool pocketoption_client::store_candles(const Json& index, Json reply)
{
    return getcandle_data.file(index, std::move(reply));
}

// The result is read in the callback given to forget(), so reading it and dropping the order are
// one operation on orders_. None comes back when no refund or final deal has given a result.
std::optional<double> pocketoption_client::finish_order(const Json& ticket)
{
    return orders_.forget(ticket, [&] { return deal_results.get(ticket); });
}

bool pocketoption_client::append_tick(const std::string& asset, Json tick)
{
    return realtime_price.write([&](std::map<std::string, QuoteRing>& rings) {
        // A tick for an asset without a ring is dropped and answered with false, so start_ring()
        // has to come first. Looking up with find keeps stray assets from creating rings.
        auto it = rings.find(asset);
        if (it == rings.end())
            return false;
        it->second.append(std::move(tick));
        return true;
    });
}

// Starting a ring again for the same asset replaces it, so the ticks gathered so far are lost and
// the new size applies.
void pocketoption_client::start_ring(const std::string& asset, std::size_t size)
{
    realtime_price.write([&](std::map<std::string, QuoteRing>& rings) { rings[asset] = QuoteRing{{}, size}; });
}

bool pocketoption_client::link_up() const
{
    const auto st = state();
    // The connect value is an optional, and an empty one also differs from 0. The link therefore
    // counts as up while it is still connecting, until on_close records 0.
    return st && !st->closed() && st->check_websocket_if_connect() != 0;
}

void pocketoption_client::init_ansyc_data()
{
    send_request_record(ws::chanels::numbered_request(98, "RQ0ZS1R2W8K3YJ7QFP4", Json::array({22, 20, 21, 26})));
}

void pocketoption_client::get_server_time(const std::string& req_id)
{
    send_request_record(ws::chanels::numbered_request(90, req_id, nullptr));
}

// ---- WebSocket ----

platform::WebSocketApp::Options pocketoption_client::websocket_options() const
{
    platform::WebSocketApp::Options options;
    options.headers = header;
    // The proxy comes from the "http" entry whatever the scheme of wss_url. Without that entry
    // options.proxy keeps its default, which means a direct connection.
    if (auto proxy = proxy_for(proxies, "http"))
        options.proxy = *proxy;
    // The client adds no Origin of its own; an Origin comes from the headers.
    return options;
}

std::shared_ptr<ws::WebsocketClient> pocketoption_client::prepare_websocket()
{
    // The client comes first because its id is the key of its state. The state is attached before
    // replace_link() publishes the client, since send_locked() relies on it being there.
    auto client = std::make_shared<ws::WebsocketClient>(weak_from_this(), wss_url, websocket_options());
    if (const std::optional<std::uint64_t> previous = object_id())
        del_init_global_value(*previous);
    auto st = init_global_value(client->id());
    client->attach_state(st);
    replace_link(client, std::move(st));
    // A header whose attachment the last socket never sent is no header of
    // this one: its first frame would be taken for that attachment.
    set_async_name({});
    link_.open();
    std::lock_guard lock(ws_mutex_);
    // The list keeps a link until retire() sees its thread ended, so one that outlasts the wait
    // there can be waited for again by the destructor.
    clients_.push_back(client);
    return client;
}

ConnectResult pocketoption_client::start_websocket()
{
    // Read before the link is made, because prepare_websocket() reopens link_ and would undo a
    // close() running meanwhile. If the count was 3 here and is 4 afterwards, the new link is
    // retired unstarted. A later close() finds the link itself.
    const std::uint64_t closes = closes_.load();
    const auto client = prepare_websocket();
    const auto st = client->state();
    if (closes_.load() != closes) {
        retire(client);
        return {false, kClosedReason};
    }
    client->start();

    const auto limit = std::chrono::duration<double>(global_value::wait_connect_sec());
    // Any connect value ends the wait, 0 as well as 1, so a refused connection need not use up the
    // whole limit. The tests below then tell the cases apart, an error before a close, and a
    // time-out last.
    const bool ended = st->wait_for(
        [&] { return st->check_websocket_if_error() || st->check_websocket_if_connect().has_value(); },
        std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    if (st->check_websocket_if_error())
        return {false, st->websocket_error_reason().value_or(std::string())};
    if (st->closed() || st->check_websocket_if_connect() == 0) {
        st->set_websocket_error_reason(std::string(kClosedReason));
        return {false, kClosedReason};
    }
    if (ended && st->check_websocket_if_connect() == 1)
        return {true, std::nullopt};
    st->set_websocket_error_reason(std::string(kConnectError));
    return {false, kConnectError};
}

ConnectResult pocketoption_client::connect()
{
    // A connect after a close lets the session's requests run again.
    session.reopen();
    try {
        // The first call makes the log-out object and the second runs it.
        logout()();
    } catch (const std::exception&) {
        // A failed log-out never stops the connect.
    }
    // Registered before the link is started, so the log-out at exit is in place even when this
    // connect fails.
    if (auto_logout)
        register_exit_logout();
    return start_websocket();
}

// Returns false, sending nothing, while the link is not connected. Once it is connected, a frame
// that cannot go out raises SendError instead, and true means it was handed to the socket.
bool pocketoption_client::send_websocket_request(const std::string& data, bool no_force_send,
                                                 platform::WriteKind kind)
{
    const auto client = websocket_client();
    const auto st = client ? client->state() : nullptr;
    if (!st || st->check_websocket_if_connect() != 1)
        return false;
    // This path skips the send lock, so it also works on the receive thread, where send_locked()
    // refuses. The order gate still applies and is checked just before the send.
    if (!no_force_send) {
        platform::check_order_gate(kind);
        if (!client->wss().send(data))
            throw SendError("the Pocket Option WebSocket is not open");
    } else {
        using Sent = ws::WebsocketClient::Sent;
        switch (client->send_locked(data, send_lock_timeout(), kind)) {
        case Sent::Yes:
            break;
        case Sent::NotOpen:
            throw SendError("the Pocket Option WebSocket is not open");
        case Sent::LockBusy:
        // send_locked() refuses the receive thread at once, without waiting, but callers get the
        // same error as for a lock that timed out.
        case Sent::OnReceiveThread:
            throw SendError("the Pocket Option send lock was not free in time");
        }
    }
    platform::log::debug(kLogger, data);
    return true;
}

// Sends nothing in either case: it returns quietly while the link is not connected and throws once
// it is. init_ansyc_data() and get_server_time() end here, so their callers must expect the
// exception.
void pocketoption_client::send_request_record(const Json&)
{
    const auto st = state();
    if (!st || st->check_websocket_if_connect() != 1)
        return;
    throw std::invalid_argument("a request record is no frame of the Pocket Option link; nothing was sent");
}

void pocketoption_client::retire(const std::shared_ptr<ws::WebsocketClient>& client)
{
    if (!client)
        return;
    // Marked closed before the socket is stopped, so waits on the state end and send_locked()
    // sends no further frame while the thread winds down.
    if (auto st = client->state())
        st->mark_closed();
    client->stop();
    link_closed(*client);
    // The receive thread cannot wait for its own end. Other threads wait here without ws_mutex_,
    // so the list stays usable for up to five seconds of waiting.
    if (!client->on_receive_thread())
        client->wait_finished(kRetireWait);
    std::lock_guard lock(ws_mutex_);
    // A wait of zero only asks whether the thread has ended. If it has not, or this is that
    // thread, the link stays in clients_.
    if (client->wait_finished(std::chrono::milliseconds(0)))
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void pocketoption_client::link_closed(const ws::WebsocketClient& client)
{
    // Only the current link may close link_. An older one that ends late, after
    // prepare_websocket() has replaced it, must not shut the gate its successor has opened.
    if (websocket_client().get() == &client)
        link_.close();
}

// link_ and the session are closed before retire(), which may block for seconds on the receive
// thread. With no link yet, retire() gets null and returns.
void pocketoption_client::close()
{
    closes_.fetch_add(1);
    link_.close();
    session.close();
    retire(websocket_client());
}

std::string pocketoption_client::get_req_id()
{
    const auto st = state();
    if (!st)
        throw std::out_of_range("the Pocket Option connection was never started");
    return st->get_req_id();
}

std::shared_ptr<global_value::ConnectionState> pocketoption_client::init_global_value(std::uint64_t id)
{
    // An id that already has a state keeps it, with whatever it has recorded; set_ssid is used
    // only for a newly made one.
    if (auto existing = global_value::find(id))
        return existing;
    return global_value::create(id, set_ssid);
}

bool pocketoption_client::del_init_global_value(std::uint64_t id)
{
    return forget_state(id);
}

void pocketoption_client::register_exit_logout()
{
    // The hook gets a weak pointer, so it does not keep the object alive. The log-out runs before
    // close(), because close() also closes the session.
    exit_hook_.add_once(weak_from_this(), [](pocketoption_client& self) {
        self.logout()();
        self.close();
    });
}

// ---- HTTP ----

void pocketoption_client::set_session(const std::vector<std::pair<std::string, std::string>>& cookies,
                                      const platform::Headers& headers)
{
    session.replace_session(cookies, headers);
}

platform::HttpResponse pocketoption_client::get_ssid()
{
    if (username.empty() || password.empty())
        throw std::logic_error("get_ssid needs the user name and the password");
    platform::HttpResponse reply = login()(username, password, _2FA_TOKEN);
    // The "session" cookie is cached under the user name. A reply without it is returned all the
    // same and leaves the cache as it was, so the caller has to look at the reply.
    if (auto it = reply.cookies.find("session"); it != reply.cookies.end())
        _input_session(username, it->second);
    return reply;
}

platform::HttpResponse pocketoption_client::send_http_request(const std::string& url, const std::string& method,
                                                              const std::optional<std::string>& data,
                                                              const http::Params& params,
                                                              const platform::Headers& headers,
                                                              const http::Cookies& cookies)
{
    // Collects cookie names only, so the values stay out of the log; the reply's cookies are
    // treated likewise below.
    std::string jar;
    for (const platform::Cookie& c : session.cookies())
        jar += (jar.empty() ? "" : ", ") + c.name;
    platform::log::debug(kLogger, method + ": " + url + " headers: " + header_names(session.default_headers())
                                      + " cookies: [" + jar + "]");

    // Set anew for each request, as the scheme can differ. A scheme without an entry gets an empty
    // configuration, which clears the proxy of the request before.
    session.set_proxy(proxy_for(proxies, scheme_of(url)).value_or(platform::ProxyConfig{}));
    platform::HttpResponse reply = session.request(
        {.method = method, .url = url, .params = params, .headers = headers, .body = data, .cookies = cookies});
    // Only a transport failure throws. The status code is not checked here, so a 404 comes back as
    // an ordinary reply for the caller to judge.
    if (reply.transport_failed())
        throw platform::NetworkError(reply.error);

    std::string set;
    for (const auto& [name, value] : reply.cookies)
        set += (set.empty() ? "" : ", ") + name;
    platform::log::debug(kLogger, std::to_string(reply.status_code));
    platform::log::debug(kLogger, header_names(reply.headers));
    platform::log::debug(kLogger, "[" + set + "]");
    return reply;
}

// ---- session cache ----

std::optional<std::string> pocketoption_client::_get_session(const std::string& email)
{
    return cache_->get_session(email);
}

void pocketoption_client::_input_session(const std::string& email, const std::string& session)
{
    cache_->input_session(email, session);
}

}  // namespace pocketoption_client
