#pragma once
// The "profile" path under the API base URL; a prefix of Changebalance.
#include "diroderorir/http/resource.h"

namespace diroderorir::http {

class Profile : public Resource {
public:
    static constexpr const char* path = "profile";
    using Resource::Resource;
    std::string url() const override { return path; }
};

}  // namespace diroderorir::http
