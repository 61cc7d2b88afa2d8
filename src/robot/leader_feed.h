#pragma once
// Follows a leader's IQ Option account: each digital position the leader
// opens becomes one copy on the follower's account (a Buy_low thread), and
// the leader's close of it closes the copy (a Buy_Back thread). The feed
// reads the leader client's incoming messages (it takes that client's
// message observer); its threads run in FollowerThreads and are stopped at
// process exit.
#include "platform/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace diroderorir {
class VO_Vavive;
}

namespace robot {

class LeaderPositionFeed {
public:
    struct Leader {
        std::string email;
        std::string nick_name;
    };
    // Where the copies' trade texts go (called on the copy's thread).
    using TextSink = std::function<void(const QString&)>;

    // Enters the leader's nick name for its e-mail (email_nickname_pair).
    explicit LeaderPositionFeed(Leader leader, TextSink sink = {});
    // Stops following; copies already started run on.
    ~LeaderPositionFeed();
    LeaderPositionFeed(const LeaderPositionFeed&) = delete;
    LeaderPositionFeed& operator=(const LeaderPositionFeed&) = delete;

    // Follows the leader's connected client: subscribes its position
    // changes and becomes its message observer.
    void follow(const std::shared_ptr<diroderorir::VO_Vavive>& leader_client);
    // No further message is looked at.
    void stop();

    // One message of the leader's account: a digital position that opened
    // starts one copy, one that closed starts one close, each once per
    // position; anything else is passed over.
    void on_message(const platform::Json& message);

    // The copied-trade record of a leader's position message (status
    // "open"): position_id, create_at, instrument_id, amount, email,
    // nick_name; nothing for any other message.
    static std::optional<platform::Json> copy_record(const platform::Json& message, const Leader& leader);
    // The close record of a leader's position message (status "closed"):
    // id and position_id (the leader's position id) and Account_Mode.
    static std::optional<platform::Json> close_record(const platform::Json& message, const std::string& account_mode);

private:
    struct State;
    static void handle(State& state, const platform::Json& message);
    std::shared_ptr<State> state_;
};

}  // namespace robot
