/*
 * Runs each REST call on a session that belongs to that call alone, drawn from a small idle pool
 * or newly built. call() takes a session, sends the request and gives the session back. Settings
 * are never changed on an existing session: a change raises a generation number and empties the
 * pool, so sessions built from older settings die out.
 */
#include "platform/rest_client.h"

namespace platform {

RestClient::RestClient(std::string base_url, std::size_t max_idle)
    : base_url_(std::move(base_url)), max_idle_(max_idle)
{
}

RestClient::~RestClient() = default;

// Reuses the session given back last, if there is one.
RestClient::Pooled RestClient::take()
{
    Config config;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            Pooled pooled = std::move(idle_.back());
            idle_.pop_back();
            return pooled;
        }
        config = config_;
        // Copied under the same lock as the settings, so the number matches them even if a change
        // arrives while the session is being built.
        generation = generation_;
    }
    // Made outside the lock: other calls need not wait for it.
    auto session = std::make_unique<HttpSession>();
    session->set_timeout(config.timeout);
    session->set_proxy(config.proxy);
    session->set_ca_bundle(config.ca_bundle);
    session->update_default_headers(config.default_headers);
    return Pooled{std::move(session), generation};
}

void RestClient::give_back(Pooled pooled)
{
    // Done before the session can re-enter the pool, so the next call starts without this one's
    // cookies.
    pooled.session->clear_cookies();
    std::lock_guard lock(mutex_);
    // A session made before a settings change, or one too many, is let go.
    if (pooled.generation == generation_ && idle_.size() < max_idle_)
        idle_.push_back(std::move(pooled));
}

HttpResponse RestClient::call(const RestRequest& request)
{
    Pooled pooled = take();
    HttpRequest req;
    req.method = request.method;
    req.url = base_url_ + request.path;
    req.params = request.query;
    req.headers = request.headers;
    req.body = request.body;
    req.timeout = request.timeout;
    HttpResponse reply = pooled.session->request(req);
    give_back(std::move(pooled));
    return reply;
}

void RestClient::reconfigure(const std::function<void(Config&)>& change)
{
    // Declared outside the locked block so that the old sessions are destroyed after the mutex is
    // released.
    std::vector<Pooled> dropped;
    {
        std::lock_guard lock(mutex_);
        // Runs with the mutex held, so the change must not call back into this client.
        change(config_);
        // A session taken at generation 0 and still in use now comes back to find generation 1,
        // and give_back() drops it.
        ++generation_;
        dropped.swap(idle_);
    }
}

void RestClient::set_timeout(std::chrono::milliseconds timeout)
{
    reconfigure([&](Config& c) { c.timeout = timeout; });
}

void RestClient::set_proxy(const ProxyConfig& proxy)
{
    reconfigure([&](Config& c) { c.proxy = proxy; });
}

void RestClient::set_ca_bundle(const std::string& path)
{
    reconfigure([&](Config& c) { c.ca_bundle = path; });
}

void RestClient::set_default_header(const std::string& name, const std::string& value)
{
    // Applied in order to each new session, so a later one of the same name wins.
    reconfigure([&](Config& c) { c.default_headers.emplace_back(name, value); });
}

std::size_t RestClient::idle_sessions() const
{
    std::lock_guard lock(mutex_);
    return idle_.size();
}

}  // namespace platform
