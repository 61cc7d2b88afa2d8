#pragma once
// Client of the vendor's server: the version query that insists until the
// server answers, a one-shot reachability probe, the AES-GCM envelope that
// carries JSON messages to the vendor's scripts, and the copy-trade records
// built on it. Any thread may call these; they share only read-only state.
#include "platform/http_session.h"
#include "platform/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace interaction_with_server {

// ---------------------------------------------------------------- crypto ---

inline constexpr std::size_t kIvBytes = 100;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kCheckKeyLength = 60;

// One encryption: raw bytes.
struct EncryptedToken {
    std::string iv;          // kIvBytes random bytes
    std::string ciphertext;  // as long as the plaintext
    std::string tag;         // kTagBytes
};

// AES-256-GCM under the shared envelope key (read at each call) with a fresh
// 100-byte IV from the system's random source. nullopt (with a console line
// that never shows the key) when the key is not 32 bytes or OpenSSL fails.
std::optional<EncryptedToken> encrypt_token(std::string_view plaintext, std::string_view associated_data = {});
// The same under an explicit key of 16, 24 or 32 bytes.
std::optional<EncryptedToken> encrypt_with_key(std::string_view key, std::string_view plaintext,
                                               std::string_view associated_data = {});

// AES-GCM decryption; the key's length picks AES-128, -192 or -256 and the IV
// is used with the length it has. keygen absent: the shared envelope key.
// nullopt when the tag is not kTagBytes long or does not match (or the key or
// IV is unusable).
std::optional<std::string> decrypt_token(std::string_view iv, std::string_view ciphertext, std::string_view tag,
                                         std::optional<std::string_view> keygen = std::nullopt,
                                         std::string_view associated_data = {});

// 60 different characters drawn at random from the 100 printable ASCII
// characters (digits, letters, punctuation, space, \t \n \r \v \f).
std::string random_check_key();

// What send_json_to_server leaves for a caller that asks for it.
struct KeyData {
    std::string iv;  // the raw IV of the envelope
    std::string Random_Check_Key;
};

// The envelope of one message, as the form that is posted: the fields
// ciphertext, iv and tag, in this order, each Base64 with "=" padding. Sets
// (or replaces, keeping its place) message["Random_Check_Key"] to a new check
// key. nullopt when the message cannot be written or encrypted.
std::optional<platform::Form> make_envelope(platform::Json& message, KeyData* key_data = nullptr);

// ------------------------------------------------------------- transport ---

// How long an insisting request may keep trying. The default is without
// limit, as the callers expect; a deadline turns "never answered" into nullopt,
// and it bounds the whole call: an attempt that is still waiting for its
// answer when the deadline comes is given up.
struct Retry {
    std::optional<std::chrono::milliseconds> give_up_after;
};
// The pause between two attempts.
inline constexpr std::chrono::seconds kRetryPause{1};

// Posts message as an envelope to url (a complete script address) with the
// shared proxy settings; until an answer comes, it waits 1 s after each failed
// attempt and posts the same form again. Any HTTP status is an answer: its
// body is returned. nullopt when the message cannot be written or encrypted
// (reported by the error-recording wrapper), when the deadline passed, or when
// retries were stopped.
std::optional<std::string> send_json_to_server(platform::Json& RAW_JSON, const std::string& url,
                                               KeyData* key_data = nullptr, Retry retry = {});

// GET url (redirects followed) until the server answers with a success
// status; a transport failure and an HTTP error status alike are retried after
// 1 s. nullopt only when the deadline passed or retries were stopped.
std::optional<platform::HttpResponse> get_from_server(const std::string& url, Retry retry = {});

// One GET (redirects followed): true when the final status is 200.
bool check_get_http(const std::string& url);
// As above, to the probe address (setting "vendor/probe_url").
bool check_get_http();

// The version text of the version query as a number: line feeds removed,
// then read as Python's float(); nullopt for anything that is not a finite
// number, so a broken version script never stops the program.
std::optional<double> version_number(std::string_view text);

// Ends every call to the vendor's server now, an attempt that waits for its
// answer included, and for the rest of the process (they return nullopt, a
// one-shot probe false); registered to run at process exit. allow_retries()
// undoes it, for tests.
void stop_retries();
void allow_retries();

// The address of a script on the vendor's server: the shared base address,
// exactly one "/", and the path. Empty when the base address is not set.
std::string script_url(std::string_view path);

// ------------------------------------------------------ copy-trade records ---

inline constexpr std::string_view kActiveTradeScript = "follower/follower_active_trade.php";
inline constexpr std::string_view kLeaderHistoryScript = "leader/leader_history.php";

// Each builds its message (members in a fixed order), sends it with
// send_json_to_server and waits for the answer; errors are recorded by the
// error-recording wrapper. Values go into the message as given (texts as
// JSON strings, numbers as numbers). The three record writers return whether
// the server answered (its reply is not examined); the query returns the
// reply text. An unset vendor base address sends nothing (console line).
// `retry` bounds how long a writer insists (default: until answered).
bool Insert_follower_active_trade(const platform::Json& Account_Mode, const platform::Json& Follower_email,
                                  const platform::Json& Trader_email, const platform::Json& follower_id,
                                  const platform::Json& signal_id, const platform::Json& signal_open_time,
                                  Retry retry = {});
bool Delete_follower_active_trade(const platform::Json& Account_Mode, const platform::Json& Follower_email,
                                  const platform::Json& follower_id, Retry retry = {});
std::optional<std::string> GET_follower_active_trade(const platform::Json& Account_Mode,
                                                     const platform::Json& Follower_email);
bool Insert_to_trader_history(const platform::Json& Trader_email, const platform::Json& Account_Mode,
                              const platform::Json& _email, const platform::Json& _amount,
                              const platform::Json& _profit, const platform::Json& timestamp,
                              const platform::Json& signal_delay, const platform::Json& follower_id,
                              const platform::Json& signal_id, Retry retry = {});

}  // namespace interaction_with_server
