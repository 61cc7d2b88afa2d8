#pragma once
// The "auth" path under the API base URL; callers use the base's sender.
#include "diroderorir/http/resource.h"

namespace diroderorir::http {

class Auth : public Resource {
public:
    static constexpr const char* path = "auth";
    using Resource::Resource;
    std::string url() const override { return path; }
};

}  // namespace diroderorir::http
