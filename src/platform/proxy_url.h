#pragma once
// A proxy address as traders and settings write it, read into ProxyConfig:
// "[scheme://][user[:password]@]host[:port][/...]". The user and password
// are percent-decoded; a user is never taken for the host. An IPv6 host
// stands in brackets ("[::1]:8080").
#include "platform/http_session.h"

#include <optional>
#include <string>
#include <utility>
#include <string_view>

namespace platform {

// nullopt for an empty address, one without a host, or a port that is not
// a number from 1 to 65535. A missing port gives 0 (the proxy's default, 80).
std::optional<ProxyConfig> parse_proxy_url(std::string_view address);

// The host and the port digits (possibly none) that the brokers' socket
// proxy pattern "(?:http.*://)?(?P<host>[^:/ ]+).?(?P<port>[0-9]*).*" finds
// first in a proxy address; nullopt when it finds nothing.
std::optional<std::pair<std::string, std::string>> socket_proxy_host_port(const std::string& address);

}  // namespace platform
