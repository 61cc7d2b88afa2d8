#pragma once
// Asks for an asset's profile through the broker's GraphQL query
// "GetAssetProfileInfo" ("get-financial-information").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

// The query text as the broker expects it, byte for byte.
extern const char* const kAssetProfileQuery;

class GetFinancialInformation : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& activeId) const;
};

}  // namespace diroderorir::ws::chanels
