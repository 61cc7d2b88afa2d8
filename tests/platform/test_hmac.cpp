// HMAC-SHA256 on the published test vectors for HMAC-SHA-256 (RFC 4231,
// cases 1 to 7; case 5 compares the first 128 bits, as that case truncates).
#include "platform/hmac.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>

namespace {

// Keys and digests are written as hex text and decoded to raw bytes here, two digits to a byte:
// the 50 digits of case 4's key give 25 bytes, and a 64-digit digest gives 32.
std::string bytes(const char* hex) { return QByteArray::fromHex(hex).toStdString(); }
// The count must not be negative: the cast would turn -1 into a huge size and the string
// constructor would throw.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

TEST(HmacSha256, Rfc4231Vectors)
{
    struct Case {
        const char* name;
        std::string key, data;
        std::string hex;  // the expected output, or its leading part where the case truncates
    };
    const Case cases[] = {
        {"1", repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeat('\xaa', 20), repeat('\xdd', 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", bytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat('\xcd', 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5 (truncated to 128 bits)", repeat('\x0c', 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {"6", repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeat('\xaa', 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("case ") + c.name);
        const std::string hex = platform::hmac_sha256_hex(c.key, c.data);
        ASSERT_EQ(hex.size(), 64u);
        // Only as many digits as the case lists are compared. Case 5 lists 32, so it checks the
        // first 16 bytes of the digest; the others list all 64.
        EXPECT_EQ(hex.substr(0, c.hex.size()), c.hex);
        // The raw form must be the same digest as the hex form, so this covers all 32 bytes even
        // for case 5.
        EXPECT_EQ(platform::hmac_sha256(c.key, c.data), bytes(hex.c_str()));
    }
}

TEST(HmacSha256, EmptyKeyAndMessage)
{
    // Empty input is valid: HMAC pads a short key with zeros up to the block size, so a full
    // digest still results.
    EXPECT_EQ(platform::hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
