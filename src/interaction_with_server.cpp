#include "interaction_with_server.h"

#include "global_value.h"
#include "platform/exit_hooks.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace interaction_with_server {

using platform::Json;

namespace {

using platform::py::print;

// ------------------------------------------------------------- retries ---

// The pause between attempts of the insisting requests, cut short when the
// process ends so that no thread stays in a retry loop at exit.
struct RetryGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    bool hook_registered = false;
};

RetryGate& gate()
{
    static RetryGate* g = new RetryGate;  // outlives every thread that may wait on it
    return *g;
}

void register_exit_hook()
{
    RetryGate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        if (g.hook_registered)
            return;
        g.hook_registered = true;
    }
    platform::ExitHooks::instance().add([] { stop_retries(); });
}

using SteadyClock = std::chrono::steady_clock;

// Waits the pause before the next attempt; false when retries were stopped or
// the next attempt would start past the deadline.
bool pause_before_retry(const std::optional<SteadyClock::time_point>& deadline)
{
    auto until = SteadyClock::now() + kRetryPause;
    if (deadline && until > *deadline)
        return false;
    RetryGate& g = gate();
    std::unique_lock lock(g.mutex);
    return !g.cv.wait_until(lock, until, [&] { return g.stopped; });
}

bool retries_stopped()
{
    RetryGate& g = gate();
    std::lock_guard lock(g.mutex);
    return g.stopped;
}

std::optional<SteadyClock::time_point> deadline_of(const Retry& retry)
{
    if (!retry.give_up_after)
        return std::nullopt;
    return SteadyClock::now() + *retry.give_up_after;
}

// How long one attempt may take.
constexpr std::chrono::seconds kAttemptTimeout{30};

// One attempt's limit: kAttemptTimeout, cut to what is left before the
// deadline, so that a server that takes the request and never answers cannot
// hold the call past it.
std::chrono::milliseconds attempt_timeout(const std::optional<SteadyClock::time_point>& deadline)
{
    const std::chrono::milliseconds whole = kAttemptTimeout;
    if (!deadline)
        return whole;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now());
    // 0 would mean no limit at all.
    return std::clamp(left, std::chrono::milliseconds(1), whole);
}

// A session for one call: the shared proxy settings, TLS verified by the
// session. Its request ends once retries are stopped, also one already
// waiting for its answer: a server that never answers holds no call, and so
// no thread, past the process's exit.
std::unique_ptr<platform::HttpSession> vendor_session()
{
    auto session = std::make_unique<platform::HttpSession>();
    session->set_abandon_check(&retries_stopped);
    session->set_timeout(kAttemptTimeout);
    if (auto proxy = global_value::state().proxies.get())
        session->set_proxy(*proxy);
    return session;
}

// --------------------------------------------------------------- crypto ---

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const EVP_CIPHER* gcm_for_key(std::size_t key_length)
{
    switch (key_length) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
    }
}

const unsigned char* bytes(std::string_view s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* bytes(std::string& s)
{
    return reinterpret_cast<unsigned char*>(s.data());
}

// A uniform number below bound from the system's random source.
unsigned random_below(unsigned bound)
{
    const unsigned limit = 0xFFFFFFFFu - (0xFFFFFFFFu % bound);
    for (;;) {
        unsigned v = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
            throw std::runtime_error("the system's random source failed");
        if (v < limit)
            return v % bound;
    }
}

std::string base64(std::string_view raw)
{
    return QByteArray(raw.data(), static_cast<int>(raw.size())).toBase64().toStdString();
}

}  // namespace

std::optional<EncryptedToken> encrypt_with_key(std::string_view key, std::string_view plaintext,
                                               std::string_view associated_data)
{
    const EVP_CIPHER* cipher = gcm_for_key(key.size());
    if (!cipher) {
        print("envelope: the key must be 16, 24 or 32 bytes long");
        return std::nullopt;
    }
    EncryptedToken out;
    out.iv.resize(kIvBytes);
    if (RAND_bytes(bytes(out.iv), static_cast<int>(out.iv.size())) != 1) {
        print("envelope: the system's random source failed");
        return std::nullopt;
    }
    CipherCtx c;
    int len = 0;
    out.ciphertext.resize(plaintext.size());
    out.tag.resize(kTagBytes);
    // The IV length is set before the IV is given, so GCM derives its first
    // counter block from the 100-byte IV by GHASH.
    const bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) == 1 &&
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes(key), bytes(out.iv)) == 1 &&
        (associated_data.empty() ||
         EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(associated_data), static_cast<int>(associated_data.size())) ==
             1) &&
        (plaintext.empty() || EVP_EncryptUpdate(c.ctx, bytes(out.ciphertext), &len, bytes(plaintext),
                                                static_cast<int>(plaintext.size())) == 1) &&
        EVP_EncryptFinal_ex(c.ctx, bytes(out.ciphertext) + (plaintext.empty() ? 0 : len), &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), out.tag.data()) == 1;
    if (!ok) {
        print("envelope: encryption failed");
        return std::nullopt;
    }
    return out;
}

std::optional<EncryptedToken> encrypt_token(std::string_view plaintext, std::string_view associated_data)
{
    const std::string& key = global_value::state().key;
    if (key.size() != 32) {
        // The key itself is never printed, only what is wrong with it.
        print("envelope: the envelope key (setting vendor/envelope_key) must be 32 characters long, it has " +
              std::to_string(key.size()));
        return std::nullopt;
    }
    return encrypt_with_key(key, plaintext, associated_data);
}

std::optional<std::string> decrypt_token(std::string_view iv, std::string_view ciphertext, std::string_view tag,
                                         std::optional<std::string_view> keygen, std::string_view associated_data)
{
    const std::string_view key = keygen ? *keygen : std::string_view(global_value::state().key);
    const EVP_CIPHER* cipher = gcm_for_key(key.size());
    // Only a whole tag: GCM would check a cut one on its first bytes alone,
    // which a forger can guess.
    if (!cipher || iv.empty() || tag.size() != kTagBytes)
        return std::nullopt;
    CipherCtx c;
    std::string plain(ciphertext.size(), '\0');
    std::string expected_tag(tag);
    int len = 0;
    const bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes(key), bytes(iv)) == 1 &&
        (associated_data.empty() ||
         EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(associated_data), static_cast<int>(associated_data.size())) ==
             1) &&
        (ciphertext.empty() ||
         EVP_DecryptUpdate(c.ctx, bytes(plain), &len, bytes(ciphertext), static_cast<int>(ciphertext.size())) == 1) &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected_tag.size()),
                            expected_tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, bytes(plain) + (ciphertext.empty() ? 0 : len), &len) == 1;
    if (!ok)
        return std::nullopt;
    return plain;
}

std::string random_check_key()
{
    // Python's string.printable: 100 characters.
    std::string pool =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
        "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ \t\n\r\v\f";
    // A partial Fisher-Yates shuffle: the first 60 places are a draw without repetition.
    for (std::size_t i = 0; i < kCheckKeyLength; ++i) {
        const std::size_t j = i + random_below(static_cast<unsigned>(pool.size() - i));
        std::swap(pool[i], pool[j]);
    }
    return pool.substr(0, kCheckKeyLength);
}

std::optional<platform::Form> make_envelope(Json& message, KeyData* key_data)
{
    const std::string check_key = random_check_key();
    message["Random_Check_Key"] = check_key;
    // ensure_ascii: the plaintext is pure ASCII whatever the message holds.
    const std::string plaintext = platform::py::dumps(message);
    std::optional<EncryptedToken> token = encrypt_token(plaintext);
    if (!token)
        return std::nullopt;
    if (key_data) {
        key_data->iv = token->iv;
        key_data->Random_Check_Key = check_key;
    }
    return platform::Form{{"ciphertext", base64(token->ciphertext)},
                          {"iv", base64(token->iv)},
                          {"tag", base64(token->tag)}};
}

std::optional<std::string> send_json_to_server(Json& RAW_JSON, const std::string& url, KeyData* key_data,
                                               Retry retry)
{
    auto sent = global_value::guarded("send_json_to_server", [&]() -> std::optional<std::string> {
        print("send_json_to_server");
        // Built once: every attempt of this call sends the same envelope.
        std::optional<platform::Form> form = make_envelope(RAW_JSON, key_data);
        if (!form)
            return std::nullopt;
        register_exit_hook();
        const auto deadline = deadline_of(retry);
        auto session = vendor_session();
        for (;;) {
            if (retries_stopped())
                return std::nullopt;
            platform::HttpRequest req;
            req.method = "POST";
            req.url = url;
            req.form = *form;
            req.timeout = attempt_timeout(deadline);
            platform::HttpResponse reply = session->request(req);
            if (!reply.transport_failed()) {
                if (reply.status_code >= 400)
                    print("send_json_to_server: the server answered with status " +
                          std::to_string(reply.status_code));
                return reply.text;
            }
            print("send_json_to_server: " + reply.error + "; trying again");
            if (!pause_before_retry(deadline))
                return std::nullopt;
        }
    });
    return sent ? *sent : std::nullopt;
}

std::optional<platform::HttpResponse> get_from_server(const std::string& url, Retry retry)
{
    register_exit_hook();
    const auto deadline = deadline_of(retry);
    auto session = vendor_session();
    platform::HttpRequest req;
    req.url = url;
    req.follow_redirects = true;
    for (;;) {
        if (retries_stopped())
            return std::nullopt;
        req.timeout = attempt_timeout(deadline);
        platform::HttpResponse reply = session->request(req);
        // An error page is not an answer: the version script may be briefly
        // broken, and its page must never be read as a version.
        if (!reply.transport_failed() && reply.status_code >= 200 && reply.status_code < 300)
            return reply;
        print(reply.transport_failed()
                  ? "get_from_server: " + reply.error + "; trying again"
                  : "get_from_server: the server answered with status " + std::to_string(reply.status_code) +
                        "; trying again");
        if (!pause_before_retry(deadline))
            return std::nullopt;
    }
}

bool check_get_http(const std::string& url)
{
    auto session = vendor_session();
    platform::HttpRequest req;
    req.url = url;
    req.follow_redirects = true;
    const platform::HttpResponse reply = session->request(req);
    return !reply.transport_failed() && reply.status_code == 200;
}

bool check_get_http()
{
    return check_get_http(platform::settings::value("vendor/probe_url").toStdString());
}

std::optional<double> version_number(std::string_view text)
{
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char ch : text) {
        if (ch != '\n')
            cleaned += ch;
    }
    std::optional<double> v = platform::py::to_float(cleaned);
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

void stop_retries()
{
    RetryGate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        g.stopped = true;
    }
    g.cv.notify_all();
}

void allow_retries()
{
    RetryGate& g = gate();
    std::lock_guard lock(g.mutex);
    g.stopped = false;
}

std::string script_url(std::string_view path)
{
    std::string base = global_value::state().base.get();
    if (base.empty())
        return {};
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return base + "/" + std::string(path);
}

// ------------------------------------------------------ copy-trade records ---

namespace {

// Sends one record to a script: the account mode, the action and the e-mail
// it is about, then its details in order. The reply text, or nullopt when
// nothing was answered (no base address, an error, stopped retries).
std::optional<std::string> send_record(std::string_view where, std::string_view script, const Json& account_mode,
                                       const char* action, const Json& email, const Json& details = Json::object(),
                                       Retry retry = {})
{
    Json message = {{"Account_Mode", account_mode}, {"ACTION", action}, {"EMAIL", email}};
    for (const auto& [key, value] : details.items())
        message[key] = value;
    auto result = global_value::guarded(where, [&]() -> std::optional<std::string> {
        const std::string url = script_url(script);
        if (url.empty()) {
            print(std::string(where) + ": the vendor server address is not set (setting vendor/base)");
            return std::nullopt;
        }
        return send_json_to_server(message, url, nullptr, retry);
    });
    return result ? *result : std::nullopt;
}

}  // namespace

bool Insert_follower_active_trade(const Json& Account_Mode, const Json& Follower_email, const Json& Trader_email,
                                  const Json& follower_id, const Json& signal_id, const Json& signal_open_time,
                                  Retry retry)
{
    return send_record("Insert_follower_active_trade", kActiveTradeScript, Account_Mode, "INSERT", Follower_email,
                       {{"trader_email", Trader_email},
                        {"follower_id", follower_id},
                        {"signal_id", signal_id},
                        {"signal_open_time", signal_open_time}},
                       retry)
        .has_value();
}

bool Delete_follower_active_trade(const Json& Account_Mode, const Json& Follower_email, const Json& follower_id,
                                  Retry retry)
{
    return send_record("Delete_follower_active_trade", kActiveTradeScript, Account_Mode, "DELETE", Follower_email,
                       {{"follower_id", follower_id}}, retry)
        .has_value();
}

std::optional<std::string> GET_follower_active_trade(const Json& Account_Mode, const Json& Follower_email)
{
    return send_record("GET_follower_active_trade", kActiveTradeScript, Account_Mode, "GET", Follower_email);
}

bool Insert_to_trader_history(const Json& Trader_email, const Json& Account_Mode, const Json& _email,
                              const Json& _amount, const Json& _profit, const Json& timestamp,
                              const Json& signal_delay, const Json& follower_id, const Json& signal_id,
                              Retry retry)
{
    return send_record("Insert_to_trader_history", kLeaderHistoryScript, Account_Mode, "INSERT", Trader_email,
                       {{"_email", _email},
                        {"_amount", _amount},
                        {"_profit", _profit},
                        {"timestamp", timestamp},
                        {"signal_delay", signal_delay},
                        {"follower_id", follower_id},
                        {"signal_id", signal_id}},
                       retry)
        .has_value();
}

}  // namespace interaction_with_server
