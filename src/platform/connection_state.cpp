#include "platform/connection_state.h"

namespace platform {

ConnectionState::ConnectionState(std::uint64_t id, std::optional<std::string> ssid,
                                 std::shared_ptr<const Wakeup> also_wake)
    : id(id), also_wake_(std::move(also_wake)), ssid_(std::move(ssid))
{
}

std::optional<int> ConnectionState::check_websocket_if_connect() const
{
    return read([&] { return connect_flag_; });
}

void ConnectionState::set_check_websocket_if_connect(std::optional<int> flag)
{
    change([&] { connect_flag_ = flag; });
}

bool ConnectionState::check_websocket_if_error() const
{
    return read([&] { return error_flag_; });
}

std::optional<std::string> ConnectionState::websocket_error_reason() const
{
    return read([&] { return error_reason_; });
}

void ConnectionState::set_websocket_error_reason(std::optional<std::string> reason)
{
    change([&] { error_reason_ = std::move(reason); });
}

void ConnectionState::set_error(std::string reason)
{
    change([&] {
        error_reason_ = std::move(reason);
        error_flag_ = true;
    });
}

std::optional<std::string> ConnectionState::SSID() const
{
    return read([&] { return ssid_; });
}

void ConnectionState::set_SSID(std::optional<std::string> ssid)
{
    change([&] { ssid_ = std::move(ssid); });
}

std::string ConnectionState::get_req_id()
{
    std::lock_guard lock(mutex_);
    return std::to_string(req_id_++);
}

bool ConnectionState::closed() const
{
    return read([&] { return closed_; });
}

void ConnectionState::mark_closed()
{
    change([&] { closed_ = true; });
}

std::pair<ConnectionState::Start, std::optional<std::string>> ConnectionState::wait_started(
    std::chrono::milliseconds timeout) const
{
    Start start = Start::TimedOut;
    std::optional<std::string> reason;
    changed_.wait_for(
        [&] {
            std::lock_guard lock(mutex_);
            if (error_flag_) {
                start = Start::Error;
                reason = error_reason_;
            } else if (connect_flag_ == 1 && !closed_) {
                start = Start::Open;
            } else if (connect_flag_ || closed_) {
                start = Start::Closed;
            } else {
                return false;
            }
            return true;
        },
        timeout);
    return {start, reason};
}

AuthorisedConnectionState::AuthorisedConnectionState(std::uint64_t id, int isDemo, std::optional<std::string> ssid,
                                                     std::shared_ptr<const Wakeup> also_wake)
    : ConnectionState(id, std::move(ssid), std::move(also_wake)), is_demo_(isDemo)
{
}

bool AuthorisedConnectionState::check_auth_finish() const
{
    return read([&] { return auth_finish_; });
}

void AuthorisedConnectionState::set_check_auth_finish(bool done)
{
    change([&] { auth_finish_ = done; });
}

void AuthorisedConnectionState::set_authorized()
{
    change([&] {
        connect_flag_locked() = 1;
        auth_finish_ = true;
    });
}

int AuthorisedConnectionState::auth_send_count() const
{
    return read([&] { return auth_send_count_; });
}

void AuthorisedConnectionState::raise_auth_send_count()
{
    change([&] { ++auth_send_count_; });
}

int AuthorisedConnectionState::account_mode_isDemo() const
{
    return read([&] { return is_demo_; });
}

void AuthorisedConnectionState::set_account_mode_isDemo(int isDemo)
{
    change([&] { is_demo_ = isDemo; });
}

std::optional<Json> AuthorisedConnectionState::real_balance() const
{
    return read([&] { return real_balance_; });
}

std::optional<Json> AuthorisedConnectionState::practice_balance() const
{
    return read([&] { return practice_balance_; });
}

void AuthorisedConnectionState::set_real_balance(Json value)
{
    change([&] { real_balance_ = std::move(value); });
}

void AuthorisedConnectionState::set_practice_balance(Json value)
{
    change([&] { practice_balance_ = std::move(value); });
}

}  // namespace platform
