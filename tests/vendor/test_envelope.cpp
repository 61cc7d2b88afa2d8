// The AES-GCM envelope, checked both ways against Node's crypto.
#include "platform/pytext.h"
#include "vendor_fixture.h"

#include <set>

using namespace interaction_with_server;
using namespace vendor_test;

namespace {

// The alphabet expected of the check key: 62 digits and letters, 32 punctuation marks and 6
// whitespace characters, 100 in all.
const std::string kPrintable =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ \t\n\r\v\f";

// std::get throws when the field holds something other than a string, so a wrongly typed field
// fails the test instead of comparing as empty.
std::string form_value(const platform::Form& form, std::size_t i)
{
    return std::get<std::string>(form.at(i).second);
}

}  // namespace

TEST(CheckKey, SixtyDifferentPrintableCharacters)
{
    ASSERT_EQ(kPrintable.size(), 100u);
    std::set<std::string> seen;
    for (int round = 0; round < 50; ++round) {
        const std::string k = random_check_key();
        ASSERT_EQ(k.size(), 60u);
        // The set drops repeats, so 60 members from 60 characters means that none occurs twice.
        EXPECT_EQ(std::set<char>(k.begin(), k.end()).size(), 60u) << "a character twice";
        for (char c : k)
            EXPECT_NE(kPrintable.find(c), std::string::npos) << int(c);
        seen.insert(k);
    }
    // One repeated key among the 50 rounds would leave fewer than 50 members here.
    EXPECT_EQ(seen.size(), 50u);
}

TEST_F(VendorTest, SharedKeyIs32PrintableCharacters)
{
    ASSERT_EQ(key().size(), 32u);
    // 33 to 126 are the visible ASCII characters, so a space, a control character or a byte of a
    // multi-byte character fails. The 32 bytes are the length of an AES-256 key.
    for (char c : key())
        EXPECT_TRUE(c >= 33 && c <= 126);
}

TEST_F(VendorTest, EncryptDecryptRoundTripAndSizes)
{
    // The explicit length keeps the zero byte inside the last sample: 8 characters of JSON, the
    // zero and 6 letters make 15. Without it the string would end after the 8th character.
    for (const std::string& plain : {std::string(), std::string("x"), std::string(1000, 'a'),
                                    std::string("{\"a\": 1}\0binary", 15)}) {
        auto token = encrypt_token(plain);
        ASSERT_TRUE(token);
        EXPECT_EQ(token->iv.size(), 100u);
        EXPECT_EQ(token->tag.size(), 16u);
        // GCM adds no padding, so the ciphertext is as long as the plain text. The empty text
        // gives an empty ciphertext but still a full tag.
        EXPECT_EQ(token->ciphertext.size(), plain.size());
        EXPECT_EQ(decrypt_token(token->iv, token->ciphertext, token->tag), plain);
    }
    // Associated data must match too.
    auto token = encrypt_token("payload", "aad");
    ASSERT_TRUE(token);
    // The fourth argument is the key. nullopt there means the same key encrypt_token used, which
    // leaves the fifth free for the associated data.
    EXPECT_EQ(decrypt_token(token->iv, token->ciphertext, token->tag, std::nullopt, "aad"), "payload");
    EXPECT_FALSE(decrypt_token(token->iv, token->ciphertext, token->tag, std::nullopt, "other"));
    EXPECT_FALSE(decrypt_token(token->iv, token->ciphertext, token->tag));
}

TEST_F(VendorTest, AnyChangedBitFailsTheTagCheck)
{
    auto token = encrypt_token("{\"ACTION\": \"GET\"}");
    ASSERT_TRUE(token);
    struct Case {
        const char* name;
        std::string EncryptedToken::*field;
        std::size_t byte;
    };
    // Each case names a field by member pointer and a byte in it. Bytes 0 and 15 are the two ends
    // of the tag, and 99 is the last of the 100 IV bytes, so a check that skipped an end would
    // show.
    for (const Case& c : {Case{"ciphertext", &EncryptedToken::ciphertext, 3}, Case{"tag", &EncryptedToken::tag, 0},
                          Case{"tag end", &EncryptedToken::tag, 15}, Case{"iv", &EncryptedToken::iv, 99}}) {
        // A fresh copy for each case keeps the difference to a single flipped bit.
        EncryptedToken changed = *token;
        (changed.*c.field)[c.byte] ^= 0x01;
        EXPECT_FALSE(decrypt_token(changed.iv, changed.ciphertext, changed.tag)) << c.name;
    }
    std::string wrong_key = key();
    // The XOR changes the first character but not the length, so the key is still usable and it is
    // the tag check that refuses it.
    wrong_key[0] ^= 0x20;
    EXPECT_FALSE(decrypt_token(token->iv, token->ciphertext, token->tag, std::string_view(wrong_key)));
}

TEST_F(VendorTest, OnlyAFullSixteenByteTagIsAccepted)
{
    // A cut tag would be checked on its first bytes only, which a forger
    // can guess: every length but the full one is refused.
    auto token = encrypt_token("{\"ACTION\": \"GET\"}");
    ASSERT_TRUE(token);
    for (std::size_t n = 0; n < kTagBytes; ++n)
        EXPECT_FALSE(decrypt_token(token->iv, token->ciphertext, token->tag.substr(0, n))) << n << " bytes";
    EXPECT_FALSE(decrypt_token(token->iv, token->ciphertext, token->tag + "x"));
    // The untouched tag still opens the same token, which shows that the refusals above come from
    // the tag's length.
    EXPECT_EQ(decrypt_token(token->iv, token->ciphertext, token->tag), "{\"ACTION\": \"GET\"}");
}

TEST_F(VendorTest, UnusableKeysAreRefused)
{
    // AES takes keys of 16, 24 or 32 bytes. These lengths are the empty key and near misses around
    // 16 and 32, which must be refused rather than padded or cut.
    for (std::size_t n : {0u, 15u, 31u, 33u}) {
        const std::string k(n, 'k');
        EXPECT_FALSE(encrypt_with_key(k, "x")) << n;
        EXPECT_FALSE(decrypt_token(std::string(100, 'i'), "x", std::string(16, 't'), std::string_view(k))) << n;
    }
}

TEST_F(VendorTest, NodeDecryptsWhatWeEncrypt)
{
    Json message = {{"Account_Mode", "REAL"}, {"ACTION", "GET"}, {"EMAIL", "jos\u00e9@example.com"}};
    // Receives the raw IV and the check key that this envelope used, to compare with what
    // travelled.
    KeyData kd;
    auto form = make_envelope(message, &kd);
    ASSERT_TRUE(form);
    ASSERT_EQ(form->size(), 3u);
    EXPECT_EQ((*form)[0].first, "ciphertext");
    EXPECT_EQ((*form)[1].first, "iv");
    EXPECT_EQ((*form)[2].first, "tag");
    const std::string iv = form_value(*form, 1), tag = form_value(*form, 2), ct = form_value(*form, 0);
    // Base64 turns 3 bytes into 4 characters. 100 bytes make 34 groups, or 136 characters, and the
    // last group holds one byte, hence the "==". The 16-byte tag likewise makes 6 groups, or 24
    // characters.
    EXPECT_EQ(iv.size(), 136u);
    EXPECT_EQ(iv.substr(134), "==");
    EXPECT_EQ(tag.size(), 24u);
    EXPECT_EQ(tag.substr(22), "==");
    EXPECT_EQ(unb64(iv), kd.iv);

    auto reply = check.call({{"cmd", "decrypt"}, {"key_base64", b64(key())}, {"ciphertext", ct}, {"iv", iv}, {"tag", tag}});
    ASSERT_TRUE(reply) << check.error();
    ASSERT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
    const std::string plain = (*reply)["plaintext"];
    EXPECT_EQ(unb64(ct).size(), plain.size());
    // ensure_ascii: the accented letter travels as an escape.
    EXPECT_NE(plain.find("jos\\u00e9@example.com"), std::string::npos) << plain;
    for (unsigned char c : plain)
        EXPECT_LT(c, 0x80);
    auto parsed = platform::parse_json(plain);
    ASSERT_TRUE(parsed);
    // The three members of the message plus the check key, which is appended last because the
    // message had none.
    ASSERT_EQ(parsed->size(), 4u);
    EXPECT_EQ(std::prev(parsed->end()).key(), "Random_Check_Key");
    EXPECT_EQ((*parsed)["Random_Check_Key"], kd.Random_Check_Key);
    // make_envelope added the check key to message itself, so dumping message now must give the
    // very text that was encrypted, down to spacing and escapes.
    EXPECT_EQ(plain, platform::py::dumps(message));
    // The caller's map keeps the check key.
    EXPECT_EQ(message["Random_Check_Key"], kd.Random_Check_Key);
}

TEST_F(VendorTest, WeDecryptWhatNodeEncrypts)
{
    const std::string text = "{\"symbol\": \"EURUSD\", \"side\": \"buy\", \"note\": \"\\u00e9\"}";
    struct Case {
        std::string key;
        int iv_length;
    };
    // Covers the three AES key sizes and IVs of 12, 16 and 100 bytes, so decryption has to go by
    // the IV's actual length.
    for (const Case& c : {Case{key(), 100}, Case{key(), 12}, Case{std::string(16, 'q'), 100},
                          Case{std::string(24, 'r'), 16}}) {
        auto reply = check.call({{"cmd", "encrypt"}, {"key_base64", b64(c.key)}, {"plaintext", text}, {"iv_length", c.iv_length}});
        ASSERT_TRUE(reply) << check.error();
        const std::string iv = unb64((*reply)["iv"]), ct = unb64((*reply)["ciphertext"]), tag = unb64((*reply)["tag"]);
        ASSERT_EQ(iv.size(), static_cast<std::size_t>(c.iv_length));
        // The shared key is left out here to test the default; the other keys are passed
        // explicitly.
        const auto plain = c.key == key() ? decrypt_token(iv, ct, tag) : decrypt_token(iv, ct, tag, std::string_view(c.key));
        EXPECT_EQ(plain, text) << "key " << c.key.size() << " iv " << c.iv_length;
        std::string bad_tag = tag;
        bad_tag[5] ^= 0x40;
        EXPECT_FALSE(decrypt_token(iv, ct, bad_tag, std::string_view(c.key)));
    }
}

TEST_F(VendorTest, EqualMessagesGiveDifferentEnvelopes)
{
    Json a = {{"ACTION", "GET"}}, b = {{"ACTION", "GET"}};
    auto fa = make_envelope(a), fb = make_envelope(b);
    ASSERT_TRUE(fa && fb);
    // Field 1 is the IV and field 0 the ciphertext. Both must differ, as must the check keys, so
    // equal messages cannot be told by equal envelopes.
    EXPECT_NE(form_value(*fa, 1), form_value(*fb, 1));
    EXPECT_NE(form_value(*fa, 0), form_value(*fb, 0));
    EXPECT_NE(a["Random_Check_Key"], b["Random_Check_Key"]);
}

TEST_F(VendorTest, ExistingCheckKeyMemberKeepsItsPlace)
{
    // The old value is replaced in place: the member stays second instead of moving to the end,
    // where a new one would go.
    Json m = {{"a", 1}, {"Random_Check_Key", "old"}, {"b", 2}};
    ASSERT_TRUE(make_envelope(m));
    std::vector<std::string> keys;
    for (auto it = m.begin(); it != m.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "Random_Check_Key", "b"}));
    EXPECT_NE(m["Random_Check_Key"], "old");
}

TEST_F(VendorTest, TheKeyNeverReachesTheConsole)
{
    OutputCapture capture;
    Json m = {{"ACTION", "GET"}};
    // A 500 reply still counts as an answer to a POST, so the call below returns with its body
    // instead of retrying.
    route({{"method", "POST"}, {"path", "/k.php"}, {"status", 500}, {"body", "boom"}});
    EXPECT_EQ(send_json_to_server(m, base_url() + "/k.php"), "boom");
    // A 5-byte key is refused, which takes the failure path of the encryption while the output is
    // captured.
    encrypt_with_key("short", "x");
    const std::string out = capture.text();
    // Finding the function's name proves that the capture works; otherwise the two absences below
    // would prove nothing.
    EXPECT_NE(out.find("send_json_to_server"), std::string::npos);
    EXPECT_EQ(out.find(key()), std::string::npos);
    EXPECT_EQ(out.find(b64(key())), std::string::npos);
}
