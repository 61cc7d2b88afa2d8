#pragma once
// One broker's part of the signal road (signal_road.h): its scripted peer, the
// settings that point the broker client at it, how the real login thread
// logs in to it, and its trade desk, which answers orders by itself and tells
// which orders arrived. Each broker's road implements this in a header of its
// own (iqoption_road.h, ...); the road, its fixture and the benchmark use only
// what stands here.
#include "platform/json.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class BrokerClient;

namespace test_support {
class TestEnv;
}

namespace e2e {

using platform::Json;

class Road;

struct RoadConfig {
    // The two texts of the login dialog (e-mail and password, or what the
    // broker asks for in their place).
    std::string email = "trader@example.test";
    std::string password = "S3cret-pw";
    std::string signal_key = "alerts/e2e-7f3a9c";
    std::string account_mode = "PRACTICE";
    // Symbols the broker lists, with their payout as a fraction.
    std::vector<std::pair<std::string, double>> payouts = {{"EURUSD", 0.82}, {"GBPUSD", 0.85}, {"USDJPY", 0.70}};
    // Whether the peer prints every received frame (the benchmark turns it
    // off and reads the desk's order events only).
    bool record_frames = true;
    // What the session record keeps as the logged-in client, given the one
    // the login thread connected; default that client itself.
    std::function<std::shared_ptr<BrokerClient>(std::shared_ptr<BrokerClient>)> session_client;
    // Settings written before the login (they win over the road's own).
    std::map<QString, QString> settings;
    // How the session logs in: empty for the road's own way (the broker
    // login thread, then what the window's login flow leaves, with a money
    // management of the road's own); else a function that logs in as the
    // trader does, through the window it makes (Road::window), and gives ""
    // once logged in, else what failed.
    std::function<std::string(Road&)> log_in;
};

class BrokerRoad {
public:
    virtual ~BrokerRoad() = default;

    // The session's broker name the login thread builds its client for
    // ("IQ Option"), and the broker's number on the window's start page.
    virtual std::string_view name() const = 0;
    virtual int number() const = 0;

    // Starts the scripted peer with its trade desk on, listing config.payouts,
    // and points the settings in env at it (hosts, CA bundle, the client's
    // own deadlines). "" when ready, else what failed.
    virtual std::string start(test_support::TestEnv& env, const RoadConfig& config) = 0;
    // The two texts the login thread gets.
    virtual std::pair<QString, QString> credentials(const RoadConfig& config) const
    {
        return {QString::fromStdString(config.email), QString::fromStdString(config.password)};
    }
    // Whether the broker has a payout table for the payout worker to read
    // (the exchanges have none: their payout comes with each proposal, or
    // there is none at all).
    virtual bool has_payout_table() const { return true; }
    // The login thread succeeded and left this client in the session record:
    // "" when it is this broker's client (kept for the broker's own tests),
    // else what is wrong.
    virtual std::string logged_in(std::shared_ptr<BrokerClient> client) = 0;

    // ---- the trade desk of the peer ----
    // Outcomes of the next orders, in order: a profit (negative: a loss) or
    // "hold", which keeps that order open until desk_close.
    virtual void desk_outcomes(const Json& outcomes) = 0;
    // Closes every held order with that profit; how many (-1: no answer).
    virtual int desk_close(double pnl) = 0;
    // The orders the desk answered, oldest first.
    virtual std::vector<Json> desk_orders() = 0;
    // The next order the desk answered, waiting up to the timeout (blocking:
    // see pump_while). Each carries at least "order_id", "t_us" (its frame
    // arrived) and "reply_us" (its answer handed to the socket), both in
    // CLOCK_MONOTONIC microseconds, as the peer's process.hrtime reads them.
    virtual std::optional<Json> next_order(std::chrono::milliseconds timeout) = 0;
    // The signal symbol an order of the desk was placed for.
    virtual std::string symbol_of(const Json& order) const = 0;
    // Whether any order frame reached the peer, however it was answered; does not wait.
    virtual bool order_frame_seen() = 0;
    // The peer's CLOCK_MONOTONIC in microseconds, as it reads it now.
    virtual std::optional<long long> peer_clock_us() = 0;
    // Everything the peer printed (for finding out what went wrong).
    virtual std::string transcript() const = 0;

    // The peer leaves the logged-in client's own reconnect unanswered and drops
    // every link of that client, so that only the window's re-login (a new
    // client) mends the link; that login is answered as usual (once
    // relogin_begun() was called, where the road holds it back until then).
    // false when the road cannot.
    virtual bool lose_link_for_relogin() { return false; }
    // The window's re-login has begun (it closed the old client): whatever
    // lose_link_for_relogin() held back from every client is answered again.
    virtual void relogin_begun() {}

    // The road is going away: let go of the client (the road closed it).
    virtual void stop() {}
};

}  // namespace e2e
