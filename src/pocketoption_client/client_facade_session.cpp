// The session side of the PocketOption facade: construction, connect over the
// regional endpoints, the keep-alive, the account switch and the balance.
#include "platform/logging.h"
#include "platform/settings.h"
#include "pocketoption_client/client_facade.h"

#include <stdexcept>

namespace pocketoption_client {

namespace {

constexpr std::string_view kLogger = "pocketoption_client.client_facade";
constexpr auto kResend = std::chrono::milliseconds(500);

// A setting of 0 or below counts as unset: 0 with a fallback of 10 gives 10000 ms, while 3 gives
// 3000 ms.
std::chrono::milliseconds seconds_setting(const char* key, int fallback)
{
    int seconds = platform::settings::int_value(key);
    if (seconds <= 0)
        seconds = fallback;
    return std::chrono::seconds(seconds);
}

std::chrono::milliseconds reply_timeout()
{
    return seconds_setting("pocketoption/reply_timeout_seconds", 10);
}

std::optional<double> number_of(const std::optional<platform::Json>& value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

}  // namespace

platform::Headers default_session_header()
{
    const std::string host = platform::settings::value("pocketoption/host").trimmed().toStdString();
    return {
        {"Origin", "https://" + host},
        {"Sec-WebSocket-Version", "13"},
        {"Connection", "Upgrade"},
        {"Accept-Encoding", "gzip, deflate, br"},
        {"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits"},
        {"User-Agent",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.77 Safari/537.36"},
    };
}

PocketOption::PocketOption(std::string set_ssid, std::optional<Proxies> proxies_, bool auto_logout_,
                           std::optional<std::string> websocket_url_, double wait_connect_sec)
    : SESSION_HEADER(default_session_header()),
      proxies(std::move(proxies_)),
      auto_logout(auto_logout_),
      websocket_url(std::move(websocket_url_)),
      set_ssid_(std::move(set_ssid))
{
    _prepare_logging();
    global_value::set_wait_connect_sec(wait_connect_sec);
}

PocketOption::~PocketOption()
{
    close();
}

std::shared_ptr<pocketoption_client> PocketOption::api() const
{
    // The caller gets its own reference, so its client stays alive when connect() replaces api_
    // during the call.
    std::lock_guard lock(mutex_);
    return api_;
}

// close() leaves api_ in place, so a closed client is returned here too; only a missing one
// throws.
std::shared_ptr<pocketoption_client> PocketOption::require_api() const
{
    auto a = api();
    if (!a)
        throw std::logic_error("the Pocket Option client was never connected");
    return a;
}

std::pair<bool, std::string> PocketOption::connect()
{
    std::lock_guard connect_lock(connect_mutex_);
    // close() does not take connect_mutex_ and can break into a running connect; comparing this
    // count later is how connect notices.
    const std::uint64_t closes = closes_.load();
    stop_keep_alive();

    // A second connect closes the last link and carries its session text
    // (with the demo flag of its last account switch) into the new one.
    if (const auto previous = api()) {
        previous->close();
        if (const auto st = previous->state(); st && st->SSID()) {
            std::lock_guard lock(mutex_);
            set_ssid_ = *st->SSID();
        }
    }

    const std::vector<std::string> urls =
        websocket_url ? std::vector<std::string>{*websocket_url} : global_value::websocket_url();
    if (urls.empty())
        return {false, "No Pocket Option address is set up: the settings \"pocketoption/ws_host_<region>\" are "
                       "empty."};

    ConnectResult last{false, std::string(kConnectError)};
    for (const std::string& url : urls) {
        std::shared_ptr<pocketoption_client> next;
        {
            std::lock_guard lock(mutex_);
            // Check and store share mutex_ with api(), and close() raises the count before it
            // reads api_. So either the raised count is seen here and no client is made, or
            // close() finds the new client and closes it.
            if (closes_.load() != closes)
                return {false, kClosedReason};
            next = pocketoption_client::create(url, SESSION_HEADER, proxies, set_ssid_, auto_logout, two_fa_token_);
            api_ = next;
        }
        last = next->connect();
        if (last.first)
            break;
        // No socket of a failed region stays open.
        next->close();
        platform::log::warning(kLogger, "Pocket Option endpoint " + url + " failed: " + last.second.value_or(""));
        // A refused authorization ends the round, since the next region would get the same session
        // text; other failures go on to the next address.
        if (last.second == kNotAuthorized)
            break;
    }
    if (!last.first)
        return {false, last.second.value_or(std::string(kConnectError))};
    if (closes_.load() != closes) {
        require_api()->close();
        return {false, kClosedReason};
    }
    // Authorizes again for the demo account, so connect() does not report success on the real one
    // even when the session text asked for it.
    if (!change_balance("PRACTICE")) {
        require_api()->close();
        if (closes_.load() != closes)
            return {false, kClosedReason};
        return {false, "The broker did not confirm the authorization of the demo account."};
    }
    start_keep_alive();
    return {true, std::string()};
}

void PocketOption::close()
{
    closes_.fetch_add(1);
    stop_keep_alive();
    if (const auto a = api())
        a->close();
}

// Also false before the first connect, when there is no state yet, so false does not mean
// connected.
bool PocketOption::closed() const
{
    const auto a = api();
    const auto st = a ? a->state() : nullptr;
    return st && st->closed();
}

void PocketOption::start_keep_alive()
{
    // Assigning to a std::thread that is still joinable would end the process, so an earlier
    // thread has to go first.
    stop_keep_alive();
    std::lock_guard lock(keep_alive_mutex_);
    do_run_ = true;
    thread_ping_server_ = std::thread([this] { ping_server(); });
}

void PocketOption::stop_keep_alive()
{
    std::thread thread;
    {
        std::lock_guard lock(keep_alive_mutex_);
        do_run_ = false;
        // Only the handle is moved under the lock. The join happens outside it, because
        // ping_server() takes the same mutex again after a send and would otherwise deadlock with
        // the join.
        thread = std::move(thread_ping_server_);
    }
    keep_alive_cv_.notify_all();
    if (thread.joinable()) {
        // When the call comes from the keep-alive thread itself, a join would throw, so the thread
        // is let go and its loop ends on do_run_.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

void PocketOption::ping_server()
{
    const auto a = api();
    const auto st = a ? a->state() : nullptr;
    const auto period = seconds_setting("pocketoption/keepalive_seconds", 10);
    std::unique_lock lock(keep_alive_mutex_);
    while (do_run_) {
        if (!st || st->check_websocket_if_connect() == 0)
            return;
        // Waits before sending, so with the fallback of 10 the first ping leaves about 10 seconds
        // after the start. True means stopped; a timeout gives false and goes on to the ping.
        if (keep_alive_cv_.wait_for(lock, period, [&] { return !do_run_; }))
            return;
        // Sends without the lock, so stop_keep_alive() can clear do_run_ meanwhile; its join still
        // waits for the send to return.
        lock.unlock();
        try {
            a->ping_to_server()();
        } catch (const std::exception& e) {
            platform::log::warning(kLogger, std::string("keep-alive ended: ") + e.what());
            return;
        }
        lock.lock();
    }
}

void PocketOption::ping_server_go()
{
    require_api()->ping_to_server()();
}

// Repeats the authorization for the wanted account about every 500 ms until it is confirmed or
// refused, the link drops or the deadline passes; with the 10-second fallback that is roughly 20
// sends. On false the account mode stays as it was.
bool PocketOption::change_balance(const std::string& mode)
{
    if (mode != "REAL" && mode != "PRACTICE") {
        platform::log::error("", "**warning** change_balance() need input \"REAL\"/\"PRACTICE\" ");
        return false;
    }
    const auto a = require_api();
    const auto st = a->state();
    if (!st)
        throw std::logic_error("the Pocket Option client was never connected");
    const std::optional<std::string> before = st->SSID();
    const auto deadline = std::chrono::steady_clock::now() + seconds_setting("pocketoption/auth_timeout_seconds", 10);

    // Cleared before the first send: a confirmation left from the connect would otherwise end the
    // wait at once and pass for the answer to this switch.
    st->set_auth_refused(false);
    st->set_check_auth_finish(false);
    bool confirmed = false;
    while (std::chrono::steady_clock::now() < deadline && a->link_up() && !st->auth_refused()) {
        try {
            a->Auth_Mode()(mode);
        } catch (const SendError&) {
            // The link went down between the check and the send: no switch.
            break;
        }
        // Shortens the last wait to the time left: with 200 ms to go it lasts 200 ms, not 500.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (st->wait_for([&] { return st->check_auth_finish() || st->auth_refused(); }, std::min(kResend, left))
            && st->check_auth_finish()) {
            confirmed = true;
            break;
        }
    }
    if (!confirmed) {
        // Nothing changed: the next authorization uses the account in force.
        st->set_SSID(before);
        platform::log::error(kLogger, "the broker did not confirm the switch to the " + mode + " account");
        return false;
    }
    // Set only after the confirmation, because get_balance() picks the account by this value: 0
    // real, 1 demo.
    st->set_account_mode_isDemo(mode == "REAL" ? 0 : 1);
    return true;
}

std::optional<double> PocketOption::get_balance()
{
    const auto a = require_api();
    const auto st = a->state();
    if (!st)
        return std::nullopt;
    const int is_demo = st->account_mode_isDemo();
    if (is_demo != 0 && is_demo != 1)
        return std::nullopt;
    auto read = [&] { return is_demo == 0 ? st->real_balance() : st->practice_balance(); };
    // A timeout or a closed link is no error here: the balance on file is returned, or nullopt
    // when there is none.
    st->wait_for([&] { return read().has_value() || st->check_websocket_if_connect() == 0; }, reply_timeout());
    return number_of(read());
}

std::optional<std::string> PocketOption::get_currency()
{
    const auto a = require_api();
    const auto st = a->state();
    if (!st)
        return std::nullopt;
    // A balance report names the currency, if it names one at all.
    st->wait_for(
        [&] {
            // A balance without a currency ends the wait too, so an account whose reports name
            // none gives nullopt without using up the timeout.
            return st->currency() || st->real_balance() || st->practice_balance()
                   || st->check_websocket_if_connect() == 0;
        },
        reply_timeout());
    return st->currency();
}

platform::Json PocketOption::TWO_FA(const std::string&, const std::optional<std::string>&,
                                    const std::optional<std::string>&)
{
    throw NotSupported("Pocket Option: this client has no second-factor request");
}

void PocketOption::set_call_back_for_client(Observer observer)
{
    global_value::set_client_callback(std::move(observer));
}

std::optional<std::string> PocketOption::get_ssid() const
{
    const auto a = api();
    const auto st = a ? a->state() : nullptr;
    return st ? st->SSID() : std::nullopt;
}

bool PocketOption::check_connect() const
{
    const auto a = api();
    const auto st = a ? a->state() : nullptr;
    // Also true between the start and the authorization, when the connected flag is not set yet;
    // only 0 counts as down.
    return st && !st->closed() && st->check_websocket_if_connect() != 0;
}

void PocketOption::set_session(platform::Headers header, std::map<std::string, std::string> cookie)
{
    std::lock_guard lock(mutex_);
    // connect() reads the header when it makes a client, so a link that is already open keeps the
    // one it started with.
    SESSION_HEADER = std::move(header);
    SESSION_COOKIE = std::move(cookie);
}

void PocketOption::setting_2FA_TOKEN(std::string code)
{
    std::lock_guard lock(mutex_);
    two_fa_token_ = std::move(code);
}

void PocketOption::logout()
{
    require_api()->logout()();
}

// Returns true once a reply came, even one with nothing usable in it; false means the wait timed
// out.
bool PocketOption::_init_get_raw_balance(std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    const auto st = a->state();
    // An older reply still on file would satisfy the wait below at once.
    a->raw_e98.erase("balance");
    a->Get_Balance()("balance");
    if (!a->raw_e98.wait_for("balance", timeout))
        return false;
    const platform::Json value = a->raw_e98.take("balance").value_or(platform::Json());
    if (!value.is_array() || !st)
        return true;
    for (const platform::Json& entry : value) {
        const platform::Json* d = platform::find_member(entry, "d");
        if (!d || !d->is_array() || d->empty() || !(*d)[0].is_object())
            continue;
        const platform::Json& first = (*d)[0];
        // An account_id marks the real account: {"d":[{"account_id":7,"value":12.5}]} files 12.5
        // and 7 under REAL, while {"d":[{"value":1000}]} files 1000 under PRACTICE with account_id
        // 0.
        if (first.contains("account_id")) {
            st->set_balance("REAL", "value", first.value("value", platform::Json()));
            st->set_balance("REAL", "account_id", first["account_id"]);
        } else if (first.contains("value")) {
            st->set_balance("PRACTICE", "value", first["value"]);
            st->set_balance("PRACTICE", "account_id", 0);
        }
    }
    return true;
}

}  // namespace pocketoption_client
