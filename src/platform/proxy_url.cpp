/*
 * Turns proxy addresses given as text into their parts, in two independent ways. The fuller parser
 * narrows a view step by step: blanks, scheme and path go first, then credentials, and what
 * remains is split into host and port. Percent-decoding touches the credentials only, after they
 * are split. The other function takes just a host and a port text by regular expression, without
 * checking the port's range.
 */
#include "platform/proxy_url.h"

#include <cctype>
#include <regex>
#include <string>

namespace platform {

namespace {

// Decodes in a single pass, so "%2541" gives "%41"; a "%" without two hexadecimal digits after it
// stays as it is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<ProxyConfig> parse_proxy_url(std::string_view address)
{
    std::string_view rest = trimmed(address);
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    // The authority ends at the first "/", "?" or "#".
    if (const auto end = rest.find_first_of("/?#"); end != std::string_view::npos)
        rest = rest.substr(0, end);

    ProxyConfig proxy;
    // Credentials end at the last "@": a password may hold an unescaped "@".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        // The first colon splits, so a password may hold more of them; without one, the whole text
        // is the user.
        const auto colon = credentials.find(':');
        proxy.user = percent_decode(credentials.substr(0, colon));
        if (colon != std::string_view::npos)
            proxy.password = percent_decode(credentials.substr(colon + 1));
    }

    std::string_view host = rest;
    std::string_view port;
    // Brackets keep the colons of an IPv6 host apart from the port's: "[::1]:8080" gives "::1" and
    // "8080".
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;
    proxy.host = std::string(host);
    // An empty port, as in "host:", leaves the ProxyConfig default.
    if (!port.empty()) {
        long value = 0;
        for (char ch : port) {
            // Testing value before each further digit keeps it at 655359 or less, so a long digit
            // string cannot overflow.
            if (!std::isdigit(static_cast<unsigned char>(ch)) || value > 65535)
                return std::nullopt;
            value = value * 10 + (ch - '0');
        }
        if (value < 1 || value > 65535)
            return std::nullopt;
        proxy.port = static_cast<int>(value);
    }
    return proxy;
}

std::optional<std::pair<std::string, std::string>> socket_proxy_host_port(const std::string& address)
{
    static const std::regex pattern("(?:http.*://)?([^:/ ]+).?([0-9]*).*");
    std::smatch m;
    if (!std::regex_search(address, m, pattern))
        return std::nullopt;
    return std::make_pair(m[1].str(), m[2].str());
}

}  // namespace platform
