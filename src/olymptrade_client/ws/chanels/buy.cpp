/*
 * Builds the frames that open, sell or cancel a trade and hands them to the connection. Each call
 * operator reads the selected account, passes it with its arguments to the static frame(), and
 * sends the result; frame() itself touches no connection state. The request id becomes the frame's
 * uuid, under which WebsocketClient files the answers to events 23 and 40 in buy_data.
 */
#include "olymptrade_client/ws/chanels/buy.h"

#include "diroderorir/ws/chanels/base.h"

namespace olymptrade_client::ws::chanels {

namespace {

// The data of an event is a list even for a single record: {"id":7} becomes [{"id":7}].
Json one(Json record)
{
    return Json::array({std::move(record)});
}

}  // namespace

Json buy_digital::frame(const Json& asset, const Json& amount, const Json& dir, const Json& pos, const Json& duration,
                        const std::string& req_id, const OrderAccount& account)
{
    Json d = Json::object();
    d["amount"] = amount;
    d["dir"] = dir;
    d["pair"] = asset;
    d["cat"] = "digital";
    d["pos"] = pos;
    d["source"] = "platform";
    // The pair holds the group first and the id second; swapping them would still compile up to
    // the frame, as both fit into a Json value.
    d["account_id"] = account.second;
    d["group"] = account.first;
    d["duration"] = duration;
    return event_frame(23, req_id, one(std::move(d)));
}

void buy_digital::operator()(const Json& asset, const Json& amount, const Json& dir, const Json& pos,
                             const Json& duration, const std::string& req_id) const
{
    // The account is read once per call, so group and id come from the same selection; two reads
    // could straddle a change of account.
    send_order(frame(asset, amount, dir, pos, duration, req_id, api.order_account()));
}

Json buy_by_price::frame(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                         const Json& course_target, const Json& winperc, const std::string& req_id,
                         const OrderAccount& account)
{
    Json d = Json::object();
    d["amount"] = amount;
    d["dir"] = dir;
    d["pair"] = asset;
    d["source"] = "platform";
    d["account_id"] = account.second;
    d["group"] = account.first;
    d["duration"] = duration;
    // Event 40 is shared with buy_by_time; this key, in place of "time_open", marks the order as
    // one at a target price.
    d["course_target"] = course_target;
    d["winperc"] = winperc;
    return event_frame(40, req_id, one(std::move(d)));
}

void buy_by_price::operator()(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                              const Json& course_target, const Json& winperc, const std::string& req_id) const
{
    send_order(frame(asset, amount, dir, duration, course_target, winperc, req_id, api.order_account()));
}

Json buy_by_time::frame(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                        const Json& time_open, const Json& winperc, const std::string& req_id,
                        const OrderAccount& account)
{
    Json d = Json::object();
    d["amount"] = amount;
    d["pair"] = asset;
    d["dir"] = dir;
    d["duration"] = duration;
    d["winperc"] = winperc;
    d["group"] = account.first;
    d["account_id"] = account.second;
    // The counterpart of "course_target" in buy_by_price: the same event number, but the order is
    // tied to an open time.
    d["time_open"] = time_open;
    return event_frame(40, req_id, one(std::move(d)));
}

void buy_by_time::operator()(const Json& asset, const Json& amount, const Json& dir, const Json& duration,
                             const Json& time_open, const Json& winperc, const std::string& req_id) const
{
    send_order(frame(asset, amount, dir, duration, time_open, winperc, req_id, api.order_account()));
}

Json Sell_Option::frame(const Json& id, const std::string& req_id, const OrderAccount& account)
{
    using diroderorir::ws::chanels::to_integer;
    Json d = Json::object();
    // Converts where Cancel_Order passes the value through: the text "123" goes out as 123 here
    // and stays "123" there.
    d["id"] = to_integer(id, "id");
    d["group"] = account.first;
    d["account_id"] = to_integer(account.second, "account_id");
    return event_frame(27, req_id, one(std::move(d)));
}

void Sell_Option::operator()(const Json& id, const std::string& req_id) const
{
    // Does not go through send_order, so an open option can still be sold after orders are
    // stopped.
    send_websocket_request(frame(id, req_id, api.order_account()));
}

Json Cancel_Order::frame(const Json& order_id, const std::string& req_id, const OrderAccount& account)
{
    Json d = Json::object();
    d["id"] = order_id;
    d["group"] = account.first;
    d["account_id"] = account.second;
    return event_frame(41, req_id, one(std::move(d)));
}

void Cancel_Order::operator()(const Json& order_id, const std::string& req_id) const
{
    // Like a sale, a cancel must still get out once orders are stopped.
    send_websocket_request(frame(order_id, req_id, api.order_account()));
}

}  // namespace olymptrade_client::ws::chanels
