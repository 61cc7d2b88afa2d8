#pragma once
// The trade requests: a digital option (event 23), an option at a target
// price or an open time (event 40), the sale of an open option (event 27) and
// the cancel of an order (event 41). Arguments go into the frame unchanged,
// so their kind decides their text (10 stays 10, 10.0 stays 10.0). Every
// order is sent for the account selected at the moment of the call, as an
// order that the connection holds back once orders are stopped; a sale or a
// cancel goes out as any request.
#include "olymptrade_client/ws/chanels/base.h"

#include <string>

namespace olymptrade_client::ws::chanels {

class buy_digital : public Base {
public:
    using Base::Base;
    void operator()(const Json& asset, const Json& amount, const Json& dir, const Json& pos, const Json& duration,
                    const std::string& req_id) const;
    static Json frame(const Json& asset, const Json& amount, const Json& dir, const Json& pos, const Json& duration,
                      const std::string& req_id, const OrderAccount& account);
};

class buy_by_price : public Base {
public:
    using Base::Base;
    void operator()(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                    const Json& course_target, const Json& winperc, const std::string& req_id) const;
    static Json frame(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                      const Json& course_target, const Json& winperc, const std::string& req_id,
                      const OrderAccount& account);
};

class buy_by_time : public Base {
public:
    using Base::Base;
    void operator()(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                    const Json& time_open, const Json& winperc, const std::string& req_id) const;
    static Json frame(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                      const Json& time_open, const Json& winperc, const std::string& req_id,
                      const OrderAccount& account);
};

// The id and the account id go out as integers; an id that does not convert
// (a text that is no decimal number) throws before anything is sent. The
// group follows the same rule as the orders: "demo" exactly when the
// practice account is selected.
class Sell_Option : public Base {
public:
    using Base::Base;
    void operator()(const Json& id, const std::string& req_id) const;
    static Json frame(const Json& id, const std::string& req_id, const OrderAccount& account);
};

class Cancel_Order : public Base {
public:
    using Base::Base;
    void operator()(const Json& order_id, const std::string& req_id) const;
    static Json frame(const Json& order_id, const std::string& req_id, const OrderAccount& account);
};

}  // namespace olymptrade_client::ws::chanels
