#pragma once
// Host names in addresses, and whether an address lies on a configured
// broker domain: the domain itself or one of its subdomains, letter case
// and a trailing dot aside, ports not compared.
#include <string>
#include <string_view>

namespace platform {

// The network location of an address ("https://a.b:8443/x" -> "a.b:8443");
// empty for a text without "//".
std::string url_netloc(std::string_view url);
// The host name of a network location, without user info and port.
std::string netloc_host(std::string_view netloc);
// Whether a host (or host:port) is the broker domain of `configured` (a
// host[:port] setting) or one of its subdomains.
bool on_broker_domain(std::string_view host, std::string_view configured);
// Whether an address has the scheme (any letter case) and lies on the
// broker domain of `configured`.
bool secure_on_domain(std::string_view url, std::string_view scheme, std::string_view configured);

}  // namespace platform
