/*
 * Runs a Deriv trading session over one DerivAPI link. connect() logs in and maps display names to
 * symbols; get_proposal_id() uses that map to ask for a price and opens a proposal stream, buy()
 * spends the proposal and cancels its stream, and check_win() polls the contract until it has
 * expired. Requests go out through sync_function, which blocks for the reply. mutex_ guards the
 * link pointer, the symbol map, the open streams and the closed flag, and it is not held while a
 * request waits, so close() can step in from another thread.
 */
#include "deriv_api_wapper_v2.h"

#include "global_value.h"
#include "platform/exit_hooks.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <algorithm>
#include <cmath>

namespace deriv_api_wapper_v2 {

namespace {

constexpr std::string_view kLogger = "deriv_api_wapper_v2";
constexpr std::string_view kResponseError = "ResponseError: ";

std::chrono::milliseconds seconds_setting(const char* key)
{
    // A setting of 0 or below counts as one second, so no wait is given a zero or negative length.
    return std::chrono::seconds(std::max(1, platform::settings::int_value(QString::fromLatin1(key))));
}

// The longest proposal id handed back in a buy.
constexpr std::size_t kMaxProposalId = 128;

// A number of a reply: a JSON number, or a text holding one, finite and
// within kLargestAmount; nothing for anything else.
std::optional<double> number_of(const Json* value)
{
    std::optional<double> number;
    if (value && value->is_number())
        number = value->get<double>();
    else if (value && value->is_string())
        number = platform::py::to_float(value->get<std::string>());
    // The finite test is needed beside the limit: a comparison with NaN is false, so NaN would
    // pass the limit alone.
    if (!number || !std::isfinite(*number) || std::fabs(*number) > kLargestAmount)
        return std::nullopt;
    return number;
}

// A member the reply may leave out, but not fill with garbage.
bool absent_or_number(const Json* value)
{
    return !value || number_of(value).has_value();
}

// Null when either level is missing, so callers test one pointer. The result points into object
// and is valid only as long as object is.
const Json* member_path(const Json& object, std::string_view outer, std::string_view inner)
{
    const Json* o = platform::find_member(object, outer);
    return o ? platform::find_member(*o, inner) : nullptr;
}

// A missing value becomes an empty text; a string is taken without its JSON quotes.
std::string text_of(const Json* value)
{
    if (!value)
        return {};
    return value->is_string() ? value->get<std::string>() : platform::py::str(*value);
}

}  // namespace

// The text between the first and second colon, leading space included: "ResponseError: Too low: 1"
// gives " Too low". With one colon it is the rest of the text, with none the whole.
std::string failure_piece(const std::string& error)
{
    const auto first = error.find(':');
    if (first == std::string::npos)
        return error;
    const auto second = error.find(':', first + 1);
    return error.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Profit per unit staked: a payout of 19.5 on a stake of 10 gives 0.95, and a payout of 0 gives
// -1. The stake must not be zero; get_proposal_id checks that before calling.
double payout_ratio(double payout, double stake)
{
    return (payout - stake) / stake;
}

std::string failure_message(const std::string& error)
{
    // Searching backwards from position 0 matches only at the start, so the prefix is cut there
    // and nowhere else.
    if (error.rfind(kResponseError, 0) == 0)
        return error.substr(kResponseError.size());
    return error;
}

deriv_wapper::deriv_wapper(std::string app_id_, std::string token)
    : app_id(app_id_.empty() ? platform::settings::value(QStringLiteral("deriv/app_id")).trimmed().toStdString()
                             : std::move(app_id_)),
      token_(std::move(token))
{
}

deriv_wapper::~deriv_wapper()
{
    // close() locks mutex_ itself, so it has to finish before the lock below is taken.
    close();
    std::lock_guard lock(mutex_);
    if (exit_hook_)
        platform::ExitHooks::instance().remove(*exit_hook_);
}

// Hands out a shared owner, so a caller can go on using the link after the lock is released, even
// if this object lets go of it.
std::shared_ptr<platform::deriv::DerivAPI> deriv_wapper::api() const
{
    std::lock_guard lock(mutex_);
    return api_;
}

std::chrono::milliseconds deriv_wapper::reply_timeout() const
{
    return seconds_setting("deriv/reply_timeout_seconds");
}

std::pair<bool, std::string> deriv_wapper::connect()
{
    if (app_id.empty())
        return {false, "No Deriv application id was given."};
    platform::deriv::DerivAPI::Options options;
    const std::string base = platform::settings::value(QStringLiteral("deriv/ws_url")).trimmed().toStdString();
    options.url = platform::deriv::endpoint_url(base, app_id);
    options.token = token_;
    // The setting arrives in milliseconds while the socket option is in seconds: 5 becomes 5000
    // and then 5.0.
    options.socket.connect_timeout_s = double(seconds_setting("deriv/connect_timeout_seconds").count()) / 1000.0;
    // Deriv ends a link that stays silent for two minutes.
    options.socket.ping_interval_s = 30;
    options.socket.ping_timeout_s = 20;
    auto api = std::make_shared<platform::deriv::DerivAPI>(options);
    // The observer keeps the box it writes to alive: it may run on the
    // event-loop thread while this object is going away.
    api->set_error_stream([box = errors_](const std::string& error) {
        platform::log::debug(kLogger, "******handle_error " + error);
        std::lock_guard lock(box->mutex);
        box->last = error;
    });
    {
        std::lock_guard lock(mutex_);
        // Tested under the same lock that publishes api_. A close() before this point is seen
        // here; a later one finds the link in api_ and closes it, even in the middle of the login.
        if (closed_)
            return {false, "The Deriv login was stopped."};
        api_ = api;
        // The link's thread must not outlive the application object.
        std::weak_ptr<platform::deriv::DerivAPI> weak = api;
        // The hook holds only a weak pointer: it does not keep the link alive and does nothing
        // once the link is gone.
        exit_hook_ = platform::ExitHooks::instance().add(weak, [weak] {
            if (auto link = weak.lock())
                link->close();
        });
    }

    const auto [authorized, reason] = api->connect(seconds_setting("deriv/connect_timeout_seconds"));
    if (!authorized) {
        api->close();
        return {false, failure_message(reason)};
    }

    const platform::deriv::Reply listed = api->call(Json{{"active_symbols", "full"}}, reply_timeout());
    const Json* list = listed.message ? platform::find_member(*listed.message, "active_symbols") : nullptr;
    // A login without a symbol list counts as failed, since get_proposal_id could not turn any
    // display name into a symbol.
    if (!list || !list->is_array()) {
        api->close();
        return {false, "Deriv gave no symbol list: " +
                           failure_message(listed.ok() ? std::string("the reply holds none") : listed.error)};
    }
    // Built aside and swapped in under the lock, so other threads see either the previous map or
    // the complete new one.
    auto map = std::make_shared<std::map<std::string, std::string>>();
    for (const Json& entry : *list) {
        const std::string symbol = text_of(platform::find_member(entry, "symbol"));
        const std::string name = text_of(platform::find_member(entry, "display_name"));
        platform::log::debug(kLogger,
                             symbol + " " + text_of(platform::find_member(entry, "exchange_is_open")) + " " + name);
        (*map)[name] = symbol;  // of two entries with one name the later one stays
    }
    std::lock_guard lock(mutex_);
    symbols_ = std::move(map);
    return {true, ""};
}

bool deriv_wapper::change_balance(const std::string& mode)
{
    return mode == "REAL" || mode == "PRACTICE";
}

void deriv_wapper::set_call_back_for_client(Observer)
{
    platform::log::debug(kLogger, "no observer of raw messages on the Deriv link");
}

void deriv_wapper::close()
{
    std::shared_ptr<platform::deriv::DerivAPI> api;
    {
        // The flag is set under the mutex that check_win waits with, so the wake-up below cannot
        // slip in between its test of closed_ and its sleep. The link is closed after the lock is
        // released, which leaves mutex_ free for other threads meanwhile.
        std::lock_guard lock(mutex_);
        closed_ = true;
        api = api_;
    }
    closed_cv_.notify_all();
    if (api)
        api->close();
}

bool deriv_wapper::closed() const
{
    // api() takes mutex_ too, so it is called before the lock here.
    const auto a = api();
    std::lock_guard lock(mutex_);
    return closed_ || (a && a->closed());
}

platform::deriv::Reply deriv_wapper::sync_function(Json request, platform::WriteKind kind)
{
    // Without a link the caller gets a Reply carrying an error text, the same shape as a failed
    // request, and needs no separate check.
    const auto a = api();
    if (!a)
        return platform::deriv::Reply{std::nullopt, "The Deriv client is not connected", {}};
    return a->call(std::move(request), reply_timeout(), kind);
}

ProposalResult deriv_wapper::get_proposal_id(double amount, const std::string& contract_type,
                                             const std::string& display_name, double duration,
                                             const std::string& duration_unit)
{
    std::string symbol;
    {
        std::lock_guard lock(mutex_);
        const auto it = symbols_ ? symbols_->find(display_name) : std::map<std::string, std::string>::const_iterator();
        // The map is tested first: without one, the iterator is a placeholder that must not be
        // compared or read.
        if (!symbols_ || it == symbols_->cend())
            return {false, kSymbolSettingError, std::nullopt};
        symbol = it->second;
    }

    // subscribe keeps the proposal open as a stream, which is why its stream id is recorded
    // further down. The duration is cut to a whole number, so 5.9 is sent as 5.
    Json request = {{"proposal", 1},
                    {"subscribe", 1},
                    {"amount", amount},
                    {"basis", "stake"},
                    {"contract_type", contract_type},
                    {"currency", "USD"},
                    {"symbol", symbol},
                    {"duration", static_cast<long long>(std::trunc(duration))},
                    {"duration_unit", duration_unit}};
    const platform::deriv::Reply reply = sync_function(std::move(request));
    if (!reply.ok()) {
        // A failed proposal opened no stream: nothing to cancel.
        platform::log::info(kLogger, "proposal failed: " + reply.error);
        // Only the middle piece of the error goes to the caller; the full text is in the log.
        return {false, failure_piece(reply.error), std::nullopt};
    }
    const Json& message = *reply.message;
    // The stake comes from the request as echoed in the reply, so the ratio compares two figures
    // of the same message.
    const std::optional<double> stake = number_of(member_path(message, "echo_req", "amount"));
    const std::optional<double> payout = number_of(member_path(message, "proposal", "payout"));
    const Json* id = member_path(message, "proposal", "id");
    // Rejects what the later steps cannot use: a stake of 0 would divide by zero, and the id is
    // sent back as it stands in a buy.
    if (!stake || *stake <= 0 || !payout || *payout < 0 || !id || !id->is_string() ||
        id->get_ref<const std::string&>().empty() || id->get_ref<const std::string&>().size() > kMaxProposalId) {
        platform::log::warning(kLogger, "an unusable proposal reply: " + platform::log::clip(message.dump(), 500));
        return {false, " The proposal reply lacks a usable id, payout or stake", std::nullopt};
    }
    const std::string proposal_id = id->get<std::string>();
    // Files the stream under its proposal id, so that buy() or drop_proposal() can cancel it
    // later. A reply without a subscription leaves nothing to cancel.
    if (const Json* stream = member_path(message, "subscription", "id")) {
        std::lock_guard lock(mutex_);
        streams_[proposal_id] = text_of(stream);
    }
    return {true, proposal_id, payout_ratio(*payout, *stake)};
}

BuyResult deriv_wapper::buy(const std::string& proposal_id, double price)
{
    const platform::deriv::Reply reply =
        sync_function(Json{{"buy", proposal_id}, {"price", price}}, platform::WriteKind::Order);
    // Taken out whatever the reply was: after one buy attempt the proposal's stream is no longer
    // wanted.
    const std::optional<std::string> stream = take_stream(proposal_id);
    const BuyResult result = [&]() -> BuyResult {
        if (!reply.ok()) {
            // NotSent means no order left this program. NoAnswer is different: the order went out
            // and a contract may exist, so it must not be treated as a refusal.
            if (!reply.sent)
                return {BuyResult::Kind::NotSent, nullptr, reply.error};
            // An error reply is Deriv's refusal; anything else left the buy unanswered.
            return {reply.code.empty() ? BuyResult::Kind::NoAnswer : BuyResult::Kind::Refused, nullptr, reply.error};
        }
        const Json& message = *reply.message;
        const Json* contract = member_path(message, "buy", "contract_id");
        const Json* balance = member_path(message, "buy", "balance_after");
        // Without a usable contract id the outcome cannot be followed, yet the reply was no
        // refusal, hence NoAnswer. This check also makes it sound to dereference
        // number_of(balance) below.
        if (!platform::deriv::positive_id(contract) || !absent_or_number(balance) ||
            !absent_or_number(member_path(message, "buy", "buy_price"))) {
            platform::log::warning(kLogger, "an unusable buy reply: " + platform::log::clip(message.dump(), 500));
            return {BuyResult::Kind::NoAnswer, nullptr, "The buy reply holds no usable contract id, price or balance"};
        }
        // Shown at once; only a balance actually held goes out.
        if (balance)
            if (const auto signal = global_value::state().update_balance_all_range.get())
                signal(*number_of(balance));
        return {BuyResult::Kind::Bought, *contract, {}};
    }();
    // forget() waits for a reply of its own, so it runs after the result is settled and the new
    // balance has gone out. Its success does not affect the result.
    if (stream)
        forget(*stream);
    return result;
}

// Returns the profit, which can be negative, once the contract has expired. nullopt means the
// outcome is unknown, not that the trade was lost. At least one request is made even with a zero
// timeout, and a slow last reply can carry the call past the deadline.
std::optional<double> deriv_wapper::check_win(const Json& contract_id, std::chrono::milliseconds timeout,
                                              double polling)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    // A negative polling interval counts as no pause.
    const auto pause =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, polling)));
    while (true) {
        const platform::deriv::Reply reply =
            sync_function(Json{{"proposal_open_contract", 1}, {"contract_id", contract_id}});
        if (reply.ok()) {
            const Json* expired = member_path(*reply.message, "proposal_open_contract", "is_expired");
            // A flag that is missing, 0 or not a number compares unequal to 1.0, so the contract
            // counts as still running and is asked about again.
            if (expired && number_of(expired) == 1.0) {
                const auto profit = number_of(member_path(*reply.message, "proposal_open_contract", "profit"));
                if (profit)
                    return profit;
                platform::log::warning(kLogger, "an expired contract without a usable profit: " +
                                                    platform::log::clip(reply.message->dump(), 500));
                return std::nullopt;
            }
        } else if (!reply.code.empty()) {
            // A reply with an error code is an answer, so polling stops; only unanswered requests
            // are repeated.
            platform::log::warning(kLogger, "contract status refused: " + reply.error);
            return std::nullopt;
        } else if (closed()) {
            platform::log::info(kLogger, "contract status not answered, the client has ended: " + reply.error);
            return std::nullopt;
        } else {
            // The link dropped or fell silent: ask again on the renewed link.
            platform::log::info(kLogger, "contract status not answered: " + reply.error);
        }
        // Locked only after closed() and sync_function, which take mutex_ themselves. The wait
        // releases it while sleeping, and the end of each turn frees it for the next request.
        std::unique_lock lock(mutex_);
        // The pause never runs past the deadline: with 1 second left and polling at 5, it lasts 1
        // second and the call then ends. close() cuts it short, while a link that ended by itself
        // is noticed at the next request.
        const auto next = std::min(deadline, Clock::now() + pause);
        closed_cv_.wait_until(lock, next, [this] { return closed_; });
        if (closed_ || Clock::now() >= deadline)
            return std::nullopt;
    }
}

std::optional<double> deriv_wapper::get_balance()
{
    const platform::deriv::Reply reply = sync_function(Json{{"balance", 1}});
    if (!reply.ok()) {
        platform::log::warning(kLogger, "no balance: " + reply.error);
        return std::nullopt;
    }
    const Json* loginid = member_path(*reply.message, "balance", "loginid");
    // As a side effect the account's login id is published to the shared state, even if the
    // balance itself turns out unreadable.
    if (loginid && loginid->is_string())
        global_value::state().Deriv_option_loginid.set(loginid->get<std::string>());
    return number_of(member_path(*reply.message, "balance", "balance"));
}

std::optional<std::string> deriv_wapper::take_stream(const std::string& proposal_id)
{
    // Finding and erasing happen under one lock, so when buy() and drop_proposal() meet on the
    // same id, only one of them gets the stream and cancels it.
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(proposal_id);
    if (it == streams_.end())
        return std::nullopt;
    std::string stream = std::move(it->second);
    streams_.erase(it);
    return stream;
}

std::size_t deriv_wapper::open_proposals() const
{
    std::lock_guard lock(mutex_);
    return streams_.size();
}

void deriv_wapper::drop_proposal(const std::string& proposal_id)
{
    // An id that is unknown or already bought has no stream here, so no request is sent.
    if (const auto stream = take_stream(proposal_id))
        forget(*stream);
}

void deriv_wapper::forget_all()
{
    sync_function(Json{{"forget_all", Json::array({"proposal"})}});
}

bool deriv_wapper::forget(const std::string& subscription_id)
{
    const platform::deriv::Reply reply = sync_function(Json{{"forget", subscription_id}});
    // True only when the reply confirms the cancellation with 1; a failed request and any other
    // value both give false.
    return reply.ok() && number_of(platform::find_member(*reply.message, "forget")) == 1.0;
}

std::optional<Json> deriv_wapper::get_asset_info()
{
    return sync_function(Json{{"asset_index", 1}}).message;
}

std::optional<Json> deriv_wapper::update_active_symbols()
{
    std::optional<Json> reply = sync_function(Json{{"active_symbols", "full"}}).message;
    std::lock_guard lock(mutex_);
    // Replaces the stored reply even when no message came, so nullopt can take the place of an
    // earlier list. The name map used for proposals is not touched.
    active_symbols_ = reply;
    return reply;
}

std::map<std::string, std::string> deriv_wapper::display_name_to_symbol() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can walk it without the lock; it is empty until connect() has
    // loaded the symbols.
    return symbols_ ? *symbols_ : std::map<std::string, std::string>{};
}

std::optional<Json> deriv_wapper::active_symbols() const
{
    std::lock_guard lock(mutex_);
    return active_symbols_;
}

std::optional<std::string> deriv_wapper::error() const
{
    // The box has its own mutex because the link's error observer shares it and may write from
    // another thread.
    std::lock_guard lock(errors_->mutex);
    return errors_->last;
}

std::optional<Json> deriv_wapper::authorization() const
{
    const auto a = api();
    return a ? a->authorization() : std::nullopt;
}

}  // namespace deriv_api_wapper_v2
