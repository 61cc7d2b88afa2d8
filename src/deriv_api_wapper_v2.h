#pragma once
// The Deriv client of a login (`deriv_wapper`): the broker-client operations
// over the Deriv WebSocket API, whose link runs on an event-loop thread of its
// own, and the account, symbol, proposal, buy and result operations that the
// Deriv buy adapter and the balance worker call from their threads.
//
// Each operation is one request (or a short series) through sync_function,
// which hands the request to the event-loop thread and blocks until its own
// reply or its own failure is back, within a deadline. Requests of several
// threads may be in flight at once; a reply or an error always reaches the
// caller that asked for it. The token is sent in the authorization only and
// never logged.
//
// Every number read from a reply (a stake, payout, price, balance or profit)
// must be finite and within kLargestAmount, and an id a positive whole
// number; a reply whose field fails this is unusable as a whole (one log
// line), never a value to trade, show or record.
#include "broker_client.h"
#include "platform/deriv_api.h"
#include "platform/json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace deriv_api_wapper_v2 {

using platform::Json;

// The refusal of a display name the connection's symbol list does not hold.
inline constexpr const char* kSymbolSettingError = "Symbol Setting Error, Please same as deriv display name";

// No stake, payout, price, balance or profit comes near this magnitude; a
// number past it in a reply is taken as garbage.
inline constexpr double kLargestAmount = 1e12;

// The text get_proposal_id gives for a failed call: the part of the failure
// text after its first colon, up to the next one ("ResponseError: The market
// is closed." gives " The market is closed."); a text without a colon comes
// back whole.
std::string failure_piece(const std::string& error);

// (payout - stake) / stake: the net gain of a won contract per unit of stake.
double payout_ratio(double payout, double stake);

// The API's message of a failure text: what follows "ResponseError: ", else
// the text itself.
std::string failure_message(const std::string& error);

struct ProposalResult {
    bool ok = false;
    std::string value;           // the proposal id, or the error text
    std::optional<double> ratio;  // the payout ratio, on success
};

// What became of a buy.
struct BuyResult {
    enum class Kind {
        Bought,    // Deriv sold the contract: `contract_id` is its id
        Refused,   // Deriv refused the buy: nothing was bought
        NoAnswer,  // the request went out and no usable reply came: the contract may stand
        NotSent,   // the request surely never left (no open link)
    };
    Kind kind = Kind::NoAnswer;
    Json contract_id;   // Bought: a positive whole number
    std::string error;  // otherwise: why ("ResponseError: <message>" for a refusal)
    bool ok() const { return kind == Kind::Bought; }
};

class deriv_wapper : public BrokerClient {
public:
    // Stores the application id (empty: the setting "deriv/app_id") and the
    // token; no network work.
    deriv_wapper(std::string app_id, std::string token);
    ~deriv_wapper() override;
    deriv_wapper(const deriv_wapper&) = delete;
    deriv_wapper& operator=(const deriv_wapper&) = delete;

    // Opens the link, waits for the authorization and loads the symbol map:
    // (true, "") once all three succeeded; (false, reason) otherwise, the
    // reason being Deriv's own message for a refused token. Deadlines: the
    // settings "deriv/connect_timeout_seconds" and "deriv/reply_timeout_seconds".
    std::pair<bool, std::string> connect() override;
    // No account mode of its own: the mode is fixed by the login. True for
    // "REAL" and "PRACTICE", false for any other word; no effect either way.
    bool change_balance(const std::string& mode) override;
    // The account balance; also stores the account's login id as the shared
    // Deriv_option_loginid. nullopt (with a log line) when the query failed.
    std::optional<double> get_balance() override;
    // No effect: no observer of raw messages is installed.
    void set_call_back_for_client(Observer observer) override;
    // Closes the link for good; waits and calls in flight end at once.
    void close() override;

    // The marshalled call: sends the request on the event-loop thread and
    // returns its reply or its failure ("ResponseError: <message>" for an
    // error reply). Deadline: the setting "deriv/reply_timeout_seconds". A
    // buy (kind Order) throws platform::OrdersStopped once orders are stopped.
    platform::deriv::Reply sync_function(Json request, platform::WriteKind kind = platform::WriteKind::Request);

    // Asks for a proposal (stake basis, currency "USD", subscribed) on the
    // symbol of a display name: (true, proposal id, ratio), (false, the
    // symbol-setting error) without a request when the name is unknown, or
    // (false, failure_piece of the call's failure).
    ProposalResult get_proposal_id(double amount = 10, const std::string& contract_type = "PUT",
                                   const std::string& display_name = "Jump 10 Index", double duration = 15000,
                                   const std::string& duration_unit = "s");
    // Buys a proposal at most at `price`: Bought with the contract id;
    // Refused when Deriv refused it; NoAnswer when the request went out and
    // no reply came (a dropped link, the deadline) or the reply is unusable;
    // NotSent when it never left; platform::OrdersStopped when orders were
    // stopped before it was sent. The balance after the buy goes out on the
    // shared balance signal when a usable reply holds one; the stream of that
    // proposal alone is then cancelled (never another trade's).
    BuyResult buy(const std::string& proposal_id, double price);
    // The contract's profit once it has expired, asking every `polling`
    // seconds (the first time at once). A query that fails because the link
    // dropped is asked again on the renewed link. nullopt when the deadline
    // passed, the client was closed, Deriv refused the query or the expired
    // contract's profit is unusable.
    std::optional<double> check_win(const Json& contract_id, std::chrono::milliseconds timeout,
                                    double polling = 10);
    // Cancels the stream of a proposal that will not be bought.
    void drop_proposal(const std::string& proposal_id);
    // How many proposals of this connection still have a stream open (none
    // once each proposal was bought or dropped).
    std::size_t open_proposals() const;
    // Cancels every proposal stream of the connection.
    void forget_all();
    // Cancels one stream; whether Deriv confirmed it.
    bool forget(const std::string& subscription_id);
    std::optional<Json> get_asset_info();
    // The full active-symbol list, kept in active_symbols(); the display-name
    // map stays as the connection filled it.
    std::optional<Json> update_active_symbols();

    // Display name -> symbol code of every listed symbol, open or closed,
    // filled once by connect (empty before).
    std::map<std::string, std::string> display_name_to_symbol() const;
    std::optional<Json> active_symbols() const;
    // The last error of the error stream (errors tied to no request).
    std::optional<std::string> error() const;
    // The authorization's account data (loginid, currency, ...), after connect.
    std::optional<Json> authorization() const;
    // Whether close() was called or the link ended for good.
    bool closed() const override;

    const std::string app_id;

    // The Deriv link of the last connect (none before it).
    std::shared_ptr<platform::deriv::DerivAPI> api() const;

private:
    std::chrono::milliseconds reply_timeout() const;
    // Takes the stream of a proposal out of the table.
    std::optional<std::string> take_stream(const std::string& proposal_id);

    const std::string token_;
    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<platform::deriv::DerivAPI> api_;
    std::optional<std::uint64_t> exit_hook_;  // closes the link as the program quits
    bool closed_ = false;
    std::shared_ptr<const std::map<std::string, std::string>> symbols_;
    std::optional<Json> active_symbols_;
    // Proposal id -> the id of its stream.
    std::map<std::string, std::string> streams_;
    std::condition_variable closed_cv_;
    struct ErrorBox {
        std::mutex mutex;
        std::optional<std::string> last;
    };
    const std::shared_ptr<ErrorBox> errors_ = std::make_shared<ErrorBox>();
};

}  // namespace deriv_api_wapper_v2
