#pragma once
// Trader queries: a trader's profile, leader-board information and deals,
// and availability, each by user id.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_user_profile_client : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& user_id) const;
};

class Request_leaderboard_userinfo_deals_client : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& user_id, const Json& country_id) const;
};

class Get_users_availability : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& user_id) const;
};

}  // namespace diroderorir::ws::chanels
