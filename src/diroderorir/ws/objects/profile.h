#pragma once
// The account profile: the body of the last "profile" message. The login step
// empties `msg`, asks for the profile and waits for it; false there means the
// broker refused, an object carries the profile under "result".
#include "diroderorir/ws/objects/base.h"
#include "platform/json.h"
#include "platform/reply_slot.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace diroderorir::ws::objects {

class Profile : public Base {
public:
    Profile() : Base("profile") {}

    // Each field holds a JSON value as received; null means none.
    platform::Json skey() const { return read(skey_); }
    void set_skey(platform::Json v) { write(skey_, std::move(v)); }
    platform::Json balance() const { return read(balance_); }
    void set_balance(platform::Json v) { write(balance_, std::move(v)); }
    platform::Json balance_id() const { return read(balance_id_); }
    void set_balance_id(platform::Json v) { write(balance_id_, std::move(v)); }
    platform::Json balance_type() const { return read(balance_type_); }
    void set_balance_type(platform::Json v) { write(balance_type_, std::move(v)); }
    platform::Json balances() const { return read(balances_); }
    void set_balances(platform::Json v) { write(balances_, std::move(v)); }

    platform::Json msg() const;
    // Stores the value as given (false included); null empties it. Wakes
    // every waiter.
    void set_msg(platform::Json v);
    // Blocks until `msg` holds a value; nullopt when the timeout passed first.
    std::optional<platform::Json> wait_msg(std::chrono::milliseconds timeout) const;

private:
    platform::Json read(const platform::Json& field) const;
    void write(platform::Json& field, platform::Json v);

    mutable std::mutex mutex_;
    platform::Json skey_, balance_, balance_id_, balance_type_, balances_;
    platform::ReplySlot<platform::Json> msg_;
};

}  // namespace diroderorir::ws::objects
