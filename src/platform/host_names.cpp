/*
 * Cuts the host out of an address and compares it with a configured domain. secure_on_domain tests
 * the scheme prefix and hands the result of url_netloc to on_broker_domain, which strips user info
 * and port from both sides with netloc_host before it compares.
 */
#include "platform/host_names.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::string url_netloc(std::string_view url)
{
    std::size_t start = url.find("://");
    if (start != std::string_view::npos)
        start += 3;
    else if (url.rfind("//", 0) == 0)
        start = 2;
    else
        return {};
    const std::size_t end = url.find_first_of("/?#", start);
    return std::string(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string netloc_host(std::string_view netloc)
{
    // The last '@' ends the user info: "a@b@host" gives "host".
    if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos)
        netloc.remove_prefix(at + 1);
    // An IPv6 literal holds colons itself: "[::1]:443" gives "::1", where a cut at the first colon
    // would leave "[".
    if (!netloc.empty() && netloc.front() == '[') {
        const std::size_t close = netloc.find(']');
        return std::string(netloc.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(netloc.substr(0, netloc.find(':')));
}

bool on_broker_domain(std::string_view host, std::string_view configured)
{
    std::string h = lower(netloc_host(host));
    std::string c = lower(netloc_host(configured));
    while (!h.empty() && h.back() == '.')
        h.pop_back();
    while (!c.empty() && c.back() == '.')
        c.pop_back();
    if (c.empty() || h.empty())
        return false;
    // The dot before the suffix must be there: with "a.com" configured, "x.a.com" matches and
    // "xa.com" does not.
    return h == c || (h.size() > c.size() && h.compare(h.size() - c.size(), c.size(), c) == 0 &&
                      h[h.size() - c.size() - 1] == '.');
}

bool secure_on_domain(std::string_view url, std::string_view scheme, std::string_view configured)
{
    return lower(url).rfind(lower(scheme) + "://", 0) == 0 && on_broker_domain(url_netloc(url), configured);
}

}  // namespace platform
