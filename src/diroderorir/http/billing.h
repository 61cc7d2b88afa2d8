#pragma once
// The "billing" path under the API base URL; callers use the base's sender.
#include "diroderorir/http/resource.h"

namespace diroderorir::http {

class Billing : public Resource {
public:
    static constexpr const char* path = "billing";
    using Resource::Resource;
    std::string url() const override { return path; }
};

}  // namespace diroderorir::http
