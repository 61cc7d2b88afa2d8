#pragma once
// HMAC-SHA256 (OpenSSL), for signing REST requests with an API secret.
#include <string>
#include <string_view>

namespace platform {

// The 32 raw bytes of HMAC-SHA256(key, message).
std::string hmac_sha256(std::string_view key, std::string_view message);
// The same as 64 lower-case hexadecimal digits, the form request signatures take.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace platform
