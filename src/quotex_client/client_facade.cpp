/*
 * Runs two broker connections, one per account, behind a single blocking interface. connect()
 * builds both links from the same session, publishes them under mutex_, waits for the broker to
 * accept each and then starts the keep-alive thread. Request methods take a shared_ptr copy of a
 * link, send through it and wait until the link files a reply or the wait ends. Orders go to the
 * link chosen by the account mode, while check_win() looks on both, which works because the links
 * share one wakeup object. Methods that go through api() or api_real() throw NotConnected until
 * connect() has published the links.
 */
#include "quotex_client/client_facade.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/host_names.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "quotex_client/expiration.h"
#include "quotex_client/money.h"

#include <algorithm>

namespace quotex_client {

using platform::Json;

namespace {

constexpr std::string_view kLogger = "quotex_client";

// A steady clock never jumps with the system time, so setting the computer's clock cannot make a
// link look silent or hide that it is.
long long steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// connect() joins two of these texts without a separator, so an accepted link still needs a word
// of its own: demo accepted and real refused with "x" reads "Nonex".
std::string reason_text(const std::optional<std::string>& reason)
{
    return reason ? *reason : std::string("None");
}

// An amount of a reply as a double; none for anything else.
std::optional<double> number_of(const Json& value)
{
    if (is_amount(value))
        return value.get<double>();
    return std::nullopt;
}

// The settings object of a page: the text after "window.settings = " up to
// the first ";".
std::optional<Json> settings_object(const std::string& page)
{
    const std::optional<std::string> text = text_after(page, "window.settings = ", ";", false);
    return text ? platform::parse_json(*text) : std::nullopt;
}

}  // namespace

// The members take their values by move, while host and user_agent are left in options because the
// body still reads them.
Quotex::Quotex(QuotexOptions options)
    : email(std::move(options.email)),
      password(std::move(options.password)),
      weboscket_cookie(std::move(options.weboscket_cookie)),
      raw_wss_url(std::move(options.raw_wss_url)),
      proxies(std::move(options.proxies)),
      auto_logout(options.auto_logout),
      sslopt(std::move(options.sslopt)),
      set_ssid_(std::move(options.set_ssid))
{
    if (!options.host || options.host->empty())
        throw std::invalid_argument("the Quotex client needs the broker's web host");
    // The host is kept in a global that websocket_address() and check_user_data() read back later,
    // so the most recently constructed client decides the host for every instance in the process.
    global_value::set_quotex_netloc(*options.host);
    // The upgrade headers (Connection, Upgrade, Sec-WebSocket-*) belong to
    // the WebSocket layer: an extension header here could make a server
    // switch to compressed frames, which this client does not speak.
    session_header_ = {
        {"Origin", "https://" + *options.host},
        {"User-Agent", options.user_agent.value_or(std::string())},
        {"Pragma", "no-cache"},
        {"Cache-Control", "no-cache"},
        {"Accept-Encoding", "gzip, deflate, br"},
        {"Accept-Language", "zh-TW,zh;q=0.9,en-US;q=0.8,en;q=0.7"},
    };
}

Quotex::~Quotex()
{
    // close() also ends the keep-alive thread. Its body uses this object, and destroying a
    // std::thread that is still joinable would terminate the process.
    close();
}

std::chrono::milliseconds Quotex::reply_timeout()
{
    return seconds_setting("quotex/reply_timeout_seconds");
}

std::chrono::milliseconds Quotex::link_silence()
{
    return seconds_setting("quotex/link_silence_seconds");
}

platform::Headers Quotex::SESSION_HEADER() const
{
    // The copy is made under the lock, so a caller keeps a consistent set of headers even if
    // set_session() replaces them meanwhile.
    std::lock_guard lock(mutex_);
    return session_header_;
}

std::vector<std::pair<std::string, std::string>> Quotex::SESSION_COOKIE() const
{
    std::lock_guard lock(mutex_);
    return session_cookie_;
}

std::string Quotex::websocket_address() const
{
    if (raw_wss_url)
        return *raw_wss_url;
    const std::string sub = platform::settings::value(QStringLiteral("quotex/ws_subdomain")).toStdString();
    const std::string path = platform::settings::value(QStringLiteral("quotex/ws_path")).toStdString();
    // An empty subdomain setting drops its dot too, so the address then begins with the bare host
    // instead of a stray ".".
    return "wss://" + (sub.empty() ? std::string() : sub + ".") + global_value::quotex_netloc().value_or(std::string()) +
           path;
}

std::shared_ptr<quotex_client> Quotex::api() const
{
    // Throwing here lets callers use the result without a null check. The returned shared_ptr
    // keeps the link alive for the whole call, even if a connect() on another thread replaces it.
    std::lock_guard lock(mutex_);
    if (!api_)
        throw NotConnected();
    return api_;
}

std::shared_ptr<quotex_client> Quotex::api_real() const
{
    std::lock_guard lock(mutex_);
    if (!api_real_)
        throw NotConnected();
    return api_real_;
}

// ---- connection ----

std::shared_ptr<quotex_client> Quotex::build_connection(const std::string& url, const std::optional<std::string>& ssid)
{
    ConnectOptions o;
    o.weboscket_cookie = weboscket_cookie;
    o.email = email;
    o.password = password;
    // SESSION_HEADER() locks mutex_ itself, so it has to be called outside the locked block below:
    // std::mutex is not recursive.
    o.header = SESSION_HEADER();
    o.proxies = proxies;
    o.set_ssid = ssid;
    o.auto_logout = auto_logout;
    {
        std::lock_guard lock(mutex_);
        // The code is copied at build time, so one set after this point reaches only the links of
        // the next connect().
        o._2FA_TOKEN = two_fa_token_;
    }
    // Both links get the same wakeup object. check_win() depends on this to wait for a result from
    // either link with a single wait.
    o.wakeup = wakeup_;
    return quotex_client::create(url, sslopt, std::move(o));
}

std::pair<bool, std::string> Quotex::connect()
{
    std::shared_ptr<quotex_client> old_api, old_real;
    std::uint64_t closes = 0;
    {
        std::lock_guard lock(mutex_);
        old_api = std::move(api_);
        old_real = std::move(api_real_);
        // This count is the baseline for noticing a close() during the connect. If it is 2 here
        // and close() raises it to 3, given_up() turns true from then on.
        closes = closes_;
    }
    // The old thread must be out of keep_alive_ before a new one is assigned below, since
    // assigning over a joinable std::thread terminates the process.
    stop_keep_alive();
    if (old_api) {
        // The session of the earlier demo link is the one to go on with.
        if (const auto state = old_api->state())
            if (auto frame = state->SSID())
                set_ssid_ = std::move(frame);
        old_api->close();
    }
    if (old_real)
        old_real->close();

    // Takes mutex_, so it must not be called while that lock is held; the publishing block below
    // compares closes_ directly for this reason.
    auto given_up = [&] {
        std::lock_guard lock(mutex_);
        return closes_ != closes;
    };
    const std::string url = websocket_address();
    // A socket address from elsewhere (the browser's) is used only when it
    // is a secure address on the broker's domain of the settings.
    if (raw_wss_url &&
        !platform::secure_on_domain(url, "wss", platform::settings::value(QStringLiteral("quotex/host")).toStdString()))
        return {false, std::string(kForeignSocket)};
    Observer outer;
    {
        std::lock_guard lock(mutex_);
        // The observer is copied once per connect, so a callback set while the links are up takes
        // effect only with the next connect().
        outer = client_callback_;
    }
    // Each connect counts the silence of its own links from now on.
    auto clock = std::make_shared<LinkClock>();
    // Starting at 0 would make the silence equal to the whole clock reading, and the first
    // keep-alive round could close a link that has only just been opened.
    clock->last[0].store(steady_ms());
    clock->last[1].store(steady_ms());
    {
        std::lock_guard lock(mutex_);
        link_clock_ = clock;
    }

    auto demo = build_connection(url, set_ssid_);
    auto real = build_connection(url, set_ssid_);
    // Each link's frames count as its sign of life, and reach the caller's
    // observer only while neither link is closed: a dead link of either
    // account silences the observer, and the connection watch logs in again.
    std::weak_ptr<quotex_client> weak_demo = demo, weak_real = real;
    // The links store these callbacks, so capturing them as shared_ptr would make them keep each
    // other alive for good. The weak pointers avoid that cycle, and a link that is already gone
    // counts as closed.
    auto observer = [clock, outer, weak_demo, weak_real](int link) {
        return [clock, outer, link, weak_demo, weak_real](const std::string& frame, bool binary) {
            // The time is stamped before the other checks, so silence detection works without an
            // observer and also while the other link is down.
            clock->last[link].store(steady_ms());
            if (!outer)
                return;
            const auto d = weak_demo.lock();
            const auto r = weak_real.lock();
            if (!d || !r || d->link_closed() || r->link_closed())
                return;
            // Text frames are handed on as a JSON string, unparsed, and binary ones as a JSON
            // binary value, so the observer can tell the two kinds apart.
            outer(binary ? Json::binary(std::vector<std::uint8_t>(frame.begin(), frame.end())) : Json(frame));
        };
    };
    demo->set_client_callback(observer(0));
    real->set_client_callback(observer(1));
    {
        std::lock_guard lock(mutex_);
        // The check and the publishing share one lock with the counting in close(). A close()
        // either came earlier and is seen here, or comes later and finds both links in api_ and
        // api_real_ to close; none can slip in between.
        if (closes_ != closes) {
            demo.reset();
            real.reset();
            return {false, "Websocket connection closed."};
        }
        api_ = demo;
        api_real_ = real;
    }

    ConnectResult first{false, std::nullopt}, second{false, std::nullopt};
    try {
        first = demo->connect(1);
        // A refused demo link does not stop the attempt on the real one, so both reasons can be
        // reported. Only a close() in the meantime skips it.
        second = given_up() ? ConnectResult{false, std::string("Websocket connection closed.")} : real->connect(0);
    } catch (...) {
        demo->close();
        real->close();
        throw;
    }
    // given_up() is asked again because close() may have come while the real link was connecting.
    // In that case the result can be false with the text "NoneNone", so callers must go by the
    // bool. The closed links stay published, so api() does not throw after a failed connect.
    if (!first.first || !second.first || given_up()) {
        // A failed connect keeps no socket open.
        demo->close();
        real->close();
        return {false, reason_text(first.second) + reason_text(second.second)};
    }
    {
        std::lock_guard lock(keep_alive_mutex_);
        // The earlier stop left this flag true, and the new thread would leave at its first wait
        // if it were not reset. The running flag is set here rather than in the thread, so
        // keep_alive_running() does not depend on when the thread gets scheduled.
        keep_alive_stop_ = false;
        keep_alive_running_ = true;
        keep_alive_ = std::thread([this] {
            ping_server();
            keep_alive_running_ = false;
        });
    }
    // The accessor returns a callable and the second pair of parentheses performs the request. The
    // other requests of the links, such as buy()(...), are used in the same way.
    demo->subscribe_signal()();
    return {true, reason_text(first.second) + reason_text(second.second)};
}

void Quotex::stop_keep_alive()
{
    // The handle is moved out under the lock, so of two concurrent callers only one gets a
    // joinable thread. The join happens after the lock is released, because the thread needs the
    // same mutex to see the stop flag.
    std::thread thread;
    {
        std::lock_guard lock(keep_alive_mutex_);
        keep_alive_stop_ = true;
        thread = std::move(keep_alive_);
    }
    keep_alive_cv_.notify_all();
    if (!thread.joinable())
        return;
    // A stop that comes from the keep-alive thread itself cannot join, since a thread that joins
    // itself would deadlock.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();  // the round in progress ends by itself
    else
        thread.join();
}

bool Quotex::keep_alive_running() const
{
    return keep_alive_running_.load();
}

void Quotex::ping_server()
{
    KeepAliveCount rounds;
    while (true) {
        {
            std::unique_lock lock(keep_alive_mutex_);
            // This wait both paces the rounds and listens for the stop. The predicate looks only
            // at the flag, so a spurious wakeup does not shorten a round, while stop_keep_alive()
            // ends it at once.
            if (keep_alive_cv_.wait_for(lock, std::chrono::seconds(1), [&] { return keep_alive_stop_; }))
                return;
        }
        std::shared_ptr<quotex_client> demo, real;
        std::shared_ptr<LinkClock> clock;
        {
            std::lock_guard lock(mutex_);
            demo = api_;
            real = api_real_;
            clock = link_clock_;
        }
        // One closed link does not end the loop: the other still needs its ticks and its silence
        // check. The thread leaves when both are closed or when connect() has taken the links
        // away.
        if (!demo || !real || !clock || (demo->link_closed() && real->link_closed()))
            return;
        // A link that has heard nothing for too long is dead even if its
        // socket never said so: closing it makes the loss visible.
        const long long now = steady_ms();
        const auto silence = link_silence().count();
        // The order must match the indexes given to observer() in connect(), 0 for demo and 1 for
        // real; otherwise a link would be judged by the other one's clock.
        std::shared_ptr<quotex_client> links[2] = {demo, real};
        for (int i = 0; i < 2; ++i) {
            // The comparison is strict: with a limit of 30000 ms, a link last heard 30000 ms ago
            // is kept and one at 30001 ms is closed. A link already closed is passed over, so the
            // error is not logged again every second.
            if (!links[i]->link_closed() && now - clock->last[i].load() > silence) {
                platform::log::error(kLogger, std::string(i == 0 ? "demo" : "real") +
                                                  " link silent for too long; closing it");
                links[i]->close();
            }
        }
        ping_server_go();
        if (rounds.next())
            ping_to_server_go_2();
    }
}

void Quotex::close()
{
    std::shared_ptr<quotex_client> demo, real;
    {
        std::lock_guard lock(mutex_);
        // Counting and reading the pointers under one lock is what lets a running connect() notice
        // this close. The pointers stay in place, so api() goes on returning the closed links
        // afterwards.
        ++closes_;
        demo = api_;
        real = api_real_;
    }
    try {
        if (demo)
            demo->close();
        if (real)
            real->close();
    } catch (...) {
        // close() of a connection never throws; nothing to add here.
    }
    stop_keep_alive();
}

void Quotex::logout()
{
    api()->logout()();
}

bool Quotex::check_connect() const
{
    std::shared_ptr<quotex_client> demo, real;
    {
        std::lock_guard lock(mutex_);
        demo = api_;
        real = api_real_;
    }
    if (!demo || !real)
        throw NotConnected();
    return !demo->link_closed() && !real->link_closed();
}

bool Quotex::closed() const
{
    std::lock_guard lock(mutex_);
    // Without published links the answer depends on the count alone: false for a client never
    // connected or closed, true once close() was called. With links published, only their own
    // state decides.
    if (!api_ || !api_real_)
        return closes_ > 0;
    return api_->link_closed() || api_real_->link_closed();
}

std::optional<std::string> Quotex::get_ssid() const
{
    const auto state = api()->state();
    return state ? state->SSID() : std::nullopt;
}

void Quotex::set_session(platform::Headers header, std::vector<std::pair<std::string, std::string>> cookie)
{
    // Links already open keep the headers they were built with; the new ones are used when the
    // next connect() builds its links.
    std::lock_guard lock(mutex_);
    session_header_ = std::move(header);
    session_cookie_ = std::move(cookie);
}

void Quotex::set_call_back_for_client(Observer function)
{
    std::lock_guard lock(mutex_);
    client_callback_ = std::move(function);
}

void Quotex::setting_2FA_TOKEN(std::string code)
{
    std::lock_guard lock(mutex_);
    two_fa_token_ = std::move(code);
}

bool Quotex::settings(bool bol, std::chrono::milliseconds timeout)
{
    // Both calls are made before the results are combined, so a failure on the demo link does not
    // skip the real one. Each has the full timeout, so the two together can take twice as long.
    const bool demo = api()->settings()(bol, timeout);
    const bool real = api_real()->settings()(bol, timeout);
    return demo && real;
}

void Quotex::ping_server_go()
{
    api()->ping_to_server()();
    api_real()->ping_to_server()();
}

void Quotex::ping_to_server_go_2()
{
    api()->ping_to_server_2()();
    api_real()->ping_to_server_2()();
}

// ---- balances and account mode ----

bool Quotex::change_balance(const std::string& Balance_MODE)
{
    // The words are matched exactly, including case. Switching does not affect orders already
    // placed, because check_win() finds their link by the ticket and not by the mode.
    if (Balance_MODE == "REAL") {
        account_mode_isDemo_ = 0;
        return true;
    }
    if (Balance_MODE == "PRACTICE") {
        account_mode_isDemo_ = 1;
        return true;
    }
    platform::log::error("", "**warning** change_balance() need input \"REAL\"/\"PRACTICE\" ");
    return false;
}

std::optional<Json> Quotex::get_balance(std::chrono::milliseconds timeout)
{
    // The broker reports both accounts' balances on the demo link only.
    const bool demo = account_mode_isDemo_.load() == 1;
    const std::shared_ptr<quotex_client> c = api();
    // The account was fixed before the wait, so a change_balance() during it does not alter which
    // balance is returned. A link without state yet counts as "not there yet" and the wait goes
    // on.
    return c->wait_for(
        [&]() -> std::optional<Json> {
            const auto state = c->state();
            if (!state)
                return std::nullopt;
            return demo ? state->practice_balance() : state->real_balance();
        },
        timeout);
}

std::optional<double> Quotex::get_balance()
{
    const std::optional<Json> balance = get_balance(reply_timeout());
    return balance ? number_of(*balance) : std::nullopt;
}

std::optional<Json> Quotex::get_server_time(std::chrono::milliseconds timeout)
{
    const auto c = api();
    const std::string id = c->get_req_id();
    // Clearing the slot before the request keeps an older entry under the same key from being
    // taken for the new reply.
    c->server_timestamp.erase(id);
    if (!c->get_server_time(id))
        return std::nullopt;
    const auto reply = c->wait_for([&] { return c->server_timestamp.get(id); }, timeout);
    c->server_timestamp.erase(id);
    return reply;
}

bool Quotex::_init_get_raw_balance(std::chrono::milliseconds timeout)
{
    const auto c = api();
    c->raw_e98.erase("balance");
    if (!c->Get_Balance()("balance"))
        return false;
    const auto reply = c->wait_for([&] { return c->raw_e98.get("balance"); }, timeout);
    c->raw_e98.erase("balance");
    if (!reply || !reply->is_array())
        return false;
    const auto state = c->state_or_throw();
    // Only the first object of each record's "d" is read. {"d":[{"account_id":7,"value":20}]} sets
    // the real balance to 20 with account 7, and {"d":[{"value":50}]} sets the practice balance to
    // 50 with account 0. Records of another shape are skipped, and the result is true even if none
    // matched.
    for (const Json& record : *reply) {
        const Json* d = platform::find_member(record, "d");
        if (!d || !d->is_array() || d->empty() || !(*d)[0].is_object())
            continue;
        const Json& first = (*d)[0];
        if (const Json* account = platform::find_member(first, "account_id")) {
            if (const Json* value = platform::find_member(first, "value"))
                state->set_balance("REAL", *value, *account);
        } else if (const Json* value = platform::find_member(first, "value")) {
            state->set_balance("PRACTICE", *value, 0);
        }
    }
    return true;
}

// ---- orders ----

std::optional<std::pair<bool, Json>> Quotex::place(quotex_client& c, const std::string& asset, const Json& amount,
                                                   const std::string& dir, const Json& exp_time, int option_type,
                                                   std::chrono::milliseconds timeout)
{
    const std::string id = c.get_req_id();
    std::optional<Json> reply;
    {
        // The id is registered before the order is sent, so a very fast reply still finds its
        // waiter. The inner scope ends the registration as soon as the wait is over.
        quotex_client::AwaitedReply awaited(c, id);
        // A frame the link did not take never reached the broker.
        if (!c.buy()(asset, amount, dir, exp_time, id, option_type))
            throw platform::OrderNotSent("the Quotex link did not take the order");
        reply = awaited.wait_for(timeout);
    }
    if (!reply)
        return std::nullopt;
    if (const Json* order_id = platform::find_member(*reply, "id")) {
        if (!usable_order_id(*order_id)) {
            // The broker may have opened it, but this id could never be
            // matched to a result: the trader checks it on the broker.
            platform::log::error(kLogger, "an order answer whose id is no order id was refused");
            return std::nullopt;
        }
        // Filing the answer noted the order on its link and kept the answer
        // there for its result.
    }
    // true means that a usable reply came, not that the order was opened. A reply without an "id"
    // gets here as well, so the caller must look for the id.
    return std::make_pair(true, *reply);
}

std::optional<std::pair<bool, Json>> Quotex::buy(const std::string& asset, double amount, const std::string& dir,
                                                 int duration, std::chrono::milliseconds timeout)
{
    const auto demo = api();
    const auto real = api_real();
    demo->prepare_doing_buy(asset);
    real->prepare_doing_buy(asset);
    // The expiry is worked out after the pre-buy events, so the time they took is already part of
    // the clock reading.
    const double expiry = get_expiration_time_quotex(platform::time_seconds(), duration);
    // The reference stays valid through place() because the local shared_ptrs hold both links
    // until the return.
    quotex_client& c = account_mode_isDemo_.load() == 1 ? *demo : *real;
    return place(c, asset, amount, dir, expiry, 1, timeout);
}

std::optional<std::pair<bool, Json>> Quotex::buy_raw(const std::string& asset, const Json& amount,
                                                     const std::string& dir, const Json& exp_time, int option_type,
                                                     std::chrono::milliseconds timeout)
{
    // Unlike buy(), this sends no pre-buy events and passes exp_time on exactly as given.
    const auto c = account_mode_isDemo_.load() == 1 ? api() : api_real();
    return place(*c, asset, amount, dir, exp_time, option_type, timeout);
}

std::optional<Json> Quotex::check_win_raw(const Json& ticket, quotex_client& c) const
{
    // A refund takes precedence over a closed deal. With a stake of 10, a refund of 10 gives 0 and
    // a refund of 4 gives -6. Without a usable stake the result is none, and the deal data is not
    // consulted.
    if (const auto refund = c.check_win_refund_data.get(ticket)) {
        const auto order = c.buy_info.get(ticket);
        const Json* refunded = platform::find_member(*refund, "amount");
        const Json* stake = order ? platform::find_member(*order, "amount") : nullptr;
        if (!refunded || !stake || !is_amount(*refunded) || !is_amount(*stake)) {
            platform::log::error(kLogger, "a refund without a stake to set it against was left aside");
            return std::nullopt;
        }
        // Both are amounts, far inside the range of a long long.
        if (refunded->is_number_integer() && stake->is_number_integer())
            return Json(refunded->get<long long>() - stake->get<long long>());
        return Json(refunded->get<double>() - stake->get<double>());
    }
    if (const auto deal = c.check_win_close_data.get(ticket)) {
        if (const Json* profit = platform::find_member(*deal, "profit"); profit && is_amount(*profit))
            return *profit;
    }
    return std::nullopt;
}

std::optional<double> Quotex::check_win(const Json& ticket, std::chrono::milliseconds timeout, double)
{
    const auto demo = api();
    const auto real = api_real();
    // The wait ends with the link that carries the order: the other link
    // may close (a quiet one is closed routinely) while the deal still
    // closes on its own. An order this facade did not place (claimed on
    // both links, or on neither yet) may close on either link, so its wait
    // ends only when neither is left.
    const bool demo_carries = demo->carries_order(ticket);
    const bool real_carries = real->carries_order(ticket);
    const bool on_demo = demo_carries && !real_carries;
    const bool on_real = real_carries && !demo_carries;
    if (!demo_carries && !real_carries) {
        // Placed through another client (one a new login replaced) and not
        // claimed: both links keep its deal records from now until its wait
        // ends, though a refund finds no stake to be set against.
        demo->note_order(ticket);
        real->note_order(ticket);
    }
    const auto own_link_closed = [&] {
        if (on_demo)
            return demo->link_closed();
        if (on_real)
            return real->link_closed();
        return demo->link_closed() && real->link_closed();
    };
    std::optional<Json> result;
    // The wait is on the shared wakeup object rather than on one link, because a link's own wait
    // would end with that link even when the other one carries the order.
    wakeup_->wait_for(
        [&] {
            result = check_win_raw(ticket, *demo);
            if (!result)
                result = check_win_raw(ticket, *real);
            return result.has_value() || own_link_closed();
        },
        timeout);
    // The trade is done with, whatever came: nothing of the order stays on
    // either link, and a result filed as the wait ended is still taken.
    const auto last_look = [&](quotex_client& link) {
        // The lookup is handed to forget_order() so that the last look belongs to the removal
        // itself. It runs on both links even when a result is already known, since both may hold
        // records of the order.
        return link.forget_order(ticket, [&] { return check_win_raw(ticket, link); });
    };
    const std::optional<Json> on_demo_link = last_look(*demo);
    const std::optional<Json> on_real_link = last_look(*real);
    // A result found during the wait is kept; only without one do the last looks count, the demo
    // link's first.
    if (!result)
        result = on_demo_link ? on_demo_link : on_real_link;
    return result ? number_of(*result) : std::nullopt;
}

bool Quotex::claim_order(const Json& order)
{
    const auto demo = api();
    const auto real = api_real();
    // Both claims are made before they are combined, so the real link gets its claim even when the
    // demo link returns false.
    const bool on_demo = demo->claim_order(order);
    const bool on_real = real->claim_order(order);
    return on_demo && on_real;
}

bool Quotex::sell_option(const Json& id)
{
    return api()->sell_option()(id);
}

template <class F>
auto Quotex::with_assets(std::chrono::milliseconds timeout, F&& f) -> std::optional<decltype(f(Json()))>
{
    const std::optional<Json> rows = get_raw_asset(timeout);
    if (!rows)
        return std::nullopt;
    // The rows live only until this returns, so f has to return values of its own and no
    // references into them.
    return f(*rows);
}

std::optional<Json> Quotex::get_accept_buy_time(std::chrono::milliseconds timeout)
{
    return with_assets(timeout, [](const Json& rows) {
        Json table = Json::object();
        for (const Json& row : rows) {
            Json times = Json::array();
            // A row too short for field 15, or with something other than a list there, still gets
            // its name in the table with an empty list.
            if (row.size() > 15 && row[15].is_array()) {
                for (const Json& entry : row[15]) {
                    const Json* t = platform::find_member(entry, "time");
                    if (!t)
                        continue;
                    // Repeated times are dropped and the first order is kept: 60, 60, 120 becomes
                    // [60, 120].
                    if (std::none_of(times.begin(), times.end(),
                                     [&](const Json& seen) { return platform::py_equal(seen, *t); }))
                        times.push_back(*t);
                }
            }
            table[platform::py::str(row[1])] = std::move(times);
        }
        return table;
    });
}

// ---- assets and payouts ----

std::optional<Json> Quotex::get_raw_asset(std::chrono::milliseconds timeout)
{
    const auto c = api();
    // Nothing is requested or cleared here: a list already filed is returned at once, and only
    // before the first one does the call wait.
    return c->wait_for([&] { return c->updateAssets_data.get(); }, timeout);
}

Json Quotex::get_payment(std::chrono::milliseconds timeout)
{
    const auto table = with_assets(timeout, [](const Json& rows) {
        Json payments = Json::object();
        for (const Json& row : rows) {
            Json entry = Json::object();
            entry["turbo_payment"] = row[18];
            entry["payment"] = row[19];
            entry["open"] = row[14];
            payments[platform::py::str(row[1])] = std::move(entry);
        }
        return payments;
    });
    return table ? *table : Json();
}

std::optional<std::vector<std::string>> Quotex::get_all_asset_name(std::chrono::milliseconds timeout)
{
    return with_assets(timeout, [](const Json& rows) {
        std::vector<std::string> names;
        for (const Json& row : rows)
            names.push_back(platform::py::str(row[1]));
        return names;
    });
}

std::optional<Json> Quotex::check_asset_open(const std::string& asset, std::chrono::milliseconds timeout)
{
    // The return type is written out because the lambda returns a bool in one place and null in
    // another. A JSON null therefore means that the asset was not found, while an empty optional
    // means that no list came.
    return with_assets(timeout, [&](const Json& rows) -> Json {
        for (const Json& row : rows) {
            // The type is tested first because reading a field that is not text as a string would
            // throw.
            if (!row[1].is_string() || row[1].get<std::string>() != asset)
                continue;
            return std::any_of(row.begin(), row.end(), [](const Json& field) { return platform::py_equal(field, true); });
        }
        return nullptr;
    });
}

std::optional<Json> Quotex::get_asset_data(std::chrono::milliseconds timeout)
{
    const auto c = api();
    const std::string id = c->get_req_id();
    c->raw_e98.erase("e_70");
    if (!c->Get_Asset_Data()(id))
        return std::nullopt;
    // The reply is awaited under a fixed key, not under the id sent with the request, so
    // overlapping calls share one slot.
    const auto reply = c->wait_for([&] { return c->raw_e98.get("e_70"); }, timeout);
    c->raw_e98.erase("e_70");
    return reply;
}

std::optional<Json> Quotex::check_user_data()
{
    const auto link = api();
    const auto cookies = link->response_cookies();
    // The cookie is checked before any HTTP work, so a session without a form login fails at once
    // with a clear error.
    if (!cookies || !cookies->count("laravel_session"))
        throw std::runtime_error("the Quotex client holds no login cookie");
    // Ends with the link's close.
    platform::HttpSession session(link->session.closer());
    if (!sslopt.ca_bundle.empty())
        session.set_ca_bundle(sslopt.ca_bundle);
    platform::HttpRequest request;
    request.url = "https://" + global_value::quotex_netloc().value_or(std::string()) + "/en/settings";
    request.headers = {
        {"sec-ch-ua", R"("Chromium";v="92", " Not A;Brand";v="99", "Google Chrome";v="92")"},
        {"sec-ch-ua-mobile", "?0"},
        {"upgrade-insecure-requests", "1"},
        {"user-agent",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/92.0.4515.131 Safari/537.36"},
        {"accept",
         "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
         "application/signed-exchange;v=b3;q=0.9"},
        {"cache-control", "no-cache"},
    };
    request.cookies = {{"laravel_session", cookies->at("laravel_session")}};
    const platform::HttpResponse reply = session.request(request);
    // Only a missing reply throws. A page with an HTTP error status still goes to
    // settings_object() and gives none if it holds no settings text.
    if (reply.transport_failed())
        throw platform::NetworkError(reply.error);
    return settings_object(reply.text);
}

// ---- candles, quotes and signals ----

std::optional<Json> Quotex::get_candle(const std::string& asset, const Json& time, const Json& offset,
                                       const Json& period, std::chrono::milliseconds timeout)
{
    const auto c = api();
    const Json id = c->get_req_id();
    c->getcandle_data.erase(id);
    if (!c->getcandles()(asset, time, offset, period, id))
        return std::nullopt;
    return c->wait_for([&] { return c->getcandle_data.get(id); }, timeout);
}

std::optional<Json> Quotex::get_candle_v2(const std::string& asset, const Json& period,
                                          std::chrono::milliseconds timeout)
{
    const auto c = api();
    // The data is filed per asset, so the old entry is removed and the asset's running stream
    // stopped before subscribing again. The new subscription is left running after the return.
    c->candle_v2_data.erase(asset);
    stop_candles_stream(asset);
    if (!c->subscribe_realtime_candle()(asset, 10, period))
        return std::nullopt;
    return c->wait_for([&] { return c->candle_v2_data.get(asset); }, timeout);
}

std::optional<std::deque<Json>> Quotex::get_realtime_candles(const std::string& asset,
                                                             std::chrono::milliseconds timeout)
{
    const auto c = api();
    return c->wait_for(
        [&] {
            // The queue is copied inside read(), so the caller can use it while new quotes arrive.
            // An asset that is unknown or has an empty queue keeps the wait going. Nothing is
            // subscribed here, so quotes have to come from a stream already started.
            return c->realtime_price.read([&](const std::map<std::string, QuoteQueue>& table)
                                              -> std::optional<std::deque<Json>> {
                auto it = table.find(asset);
                if (it == table.end() || it->second.items.empty())
                    return std::nullopt;
                return it->second.items;
            });
        },
        timeout);
}

bool Quotex::start_candles_stream(const std::string& asset, std::size_t size)
{
    return api()->subscribe_realtime_candle()(asset, size);
}

bool Quotex::stop_candles_stream(const std::string& asset)
{
    return api()->unsubscribe_realtime_candle()(asset);
}

Json Quotex::get_signal_data() const
{
    // Returns what has been filed so far without waiting, so the result may hold no signals
    // shortly after connect().
    return api()->signal_data.snapshot();
}

}  // namespace quotex_client
