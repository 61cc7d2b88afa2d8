/*
 * Asks for a page of transactions, passing the time range, limit, offset and types on unchanged
 * and unchecked. The message carries no version, and the caller's request id goes with it.
 */
#include "diroderorir/ws/chanels/get_transaction.h"

namespace diroderorir::ws::chanels {

void Get_transactions::operator()(const Json& from_t, const Json& to_t, const Json& limit, const Json& offset,
                                  const Json& types, const std::string& request_id) const
{
    Json body = Json::object();
    body["from"] = from_t;
    body["to"] = to_t;
    body["limit"] = limit;
    body["offset"] = offset;
    body["types"] = types;
    send_websocket_request(name, request_message("get-transactions", std::nullopt, std::move(body)), request_id);
}

}  // namespace diroderorir::ws::chanels
