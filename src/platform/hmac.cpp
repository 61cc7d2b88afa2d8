/*
 * Computes HMAC-SHA256 with OpenSSL's one-shot call into a stack buffer; the hexadecimal form
 * encodes the raw result of the other function.
 */
#include "platform/hmac.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace platform {

std::string hmac_sha256(std::string_view key, std::string_view message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // An empty key is a valid key; OpenSSL wants a non-null pointer for it.
    static const unsigned char kNoKey = 0;
    const void* key_data = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
    if (!HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size))
        throw std::runtime_error("HMAC-SHA256 could not be computed");
    // The digest is binary and may hold zero bytes, so the string is built from the reported size,
    // 32 for SHA-256, and not up to a terminator.
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message)
{
    return QByteArray::fromStdString(hmac_sha256(key, message)).toHex().toStdString();
}

}  // namespace platform
