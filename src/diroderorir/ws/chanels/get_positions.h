#pragma once
// Position queries: the open positions of an instrument type, one position
// (ordinary or digital), and the position history in three forms.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_positions : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // "digital-option" and "fx-option" have request names of their own.
    void operator()(const Json& instrument_type) const;
};

class Get_position : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& position_id) const;
};

class Get_history_positions : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& external_id, const std::string& request_id) const;
};

class Get_position_history : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& instrument_type) const;
};

class Get_position_history_v2 : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // Sends the caller's balance id, not the selected one.
    void operator()(const Json& user_balance_id, const Json& start, const Json& end, const Json& offset,
                    const Json& limit, const Json& instrument_type, const std::string& request_id) const;
};

class Get_digital_position : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& position_id) const;
};

}  // namespace diroderorir::ws::chanels
