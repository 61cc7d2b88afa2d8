/*
 * Holds a fixed GraphQL query and sends it with the asset id as its variable. The query text stays
 * the same for each asset; only the "variables" object changes. No request id is passed.
 */
#include "diroderorir/ws/chanels/get_financial_information.h"

namespace diroderorir::ws::chanels {

// One blank before every line after the first; no line feed at the end. The
// $locale variable is declared but never sent.
const char* const kAssetProfileQuery =
    "query GetAssetProfileInfo($activeId:ActiveID!, $locale: LocaleName){\n"
    " active(id: $activeId) {\n"
    " id\n"
    " name(source: TradeRoom, locale: $locale)\n"
    " ticker\n"
    " media {\n"
    " siteBackground\n"
    " }\n"
    " charts {\n"
    " dtd {\n"
    " change\n"
    " }\n"
    " m1 {\n"
    " change\n"
    " }\n"
    " y1 {\n"
    " change\n"
    " }\n"
    " ytd {\n"
    " change\n"
    " }\n"
    " }\n"
    " index_fininfo: fininfo {\n"
    " ... on Index {\n"
    " description(locale: $locale)\n"
    " }\n"
    " }\n"
    " fininfo {\n"
    " ... on Pair {\n"
    " type\n"
    " description(locale: $locale)\n"
    " currency {\n"
    " name(locale: $locale)\n"
    " }\n"
    " base {\n"
    " name(locale: $locale)\n"
    " ... on Stock {\n"
    " company {\n"
    " country {\n"
    " nameShort\n"
    " }\n"
    " gics {\n"
    " sector\n"
    " industry\n"
    " }\n"
    " site\n"
    " domain\n"
    " }\n"
    " keyStat {\n"
    " marketCap\n"
    " peRatioHigh\n"
    " }\n"
    " }\n"
    " ... on CryptoCurrency {\n"
    " site\n"
    " domain\n"
    " coinsInCirculation\n"
    " maxCoinsQuantity\n"
    " volume24h\n"
    " marketCap\n"
    " }\n"
    " }\n"
    " }\n"
    " }\n"
    " }\n"
    " }";

void GetFinancialInformation::operator()(const Json& activeId) const
{
    Json body = Json::object();
    body["query"] = kAssetProfileQuery;
    // Has to match the operation name inside the query text, since GraphQL picks the operation by
    // it; rename both together.
    body["operationName"] = "GetAssetProfileInfo";
    // GraphQL takes variable values apart from the query, keyed by their names without the "$".
    // LocaleName has no "!", so "locale" may be left out.
    body["variables"] = Json::object();
    // The query declares this one as ActiveID!, so GraphQL refuses null here; the value is passed
    // on unchecked.
    body["variables"]["activeId"] = activeId;
    send_websocket_request(name, request_message("get-financial-information", "1.0", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
