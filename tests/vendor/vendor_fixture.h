/*
 * Gives each test two Node processes of its own: one plays the HTTPS server that the client calls,
 * the other encrypts and decrypts independently of the program. SetUp starts both, points the
 * shared state's base at the local server and lifts any stop on retries; TearDown puts the base
 * back. A test sets the answers with route(), makes its calls, then reads what arrived with
 * requests() and opens it with node_decrypt().
 */
#pragma once
// The vendor server as a local HTTPS peer, Node's crypto as the independent
// check of the envelope, and a capture of what the program prints.
#include "global_value.h"
#include "interaction_with_server.h"
#include "support/output_capture.h"
#include "support/peer_process.h"
#include "support/test_ca.h"
#include "support/test_env.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vendor_test {

using platform::Json;

inline std::string b64(std::string_view raw)
{
    // The length is passed along because IVs, tags and ciphertexts may contain zero bytes.
    return QByteArray(raw.data(), static_cast<int>(raw.size())).toBase64().toStdString();
}

inline std::string unb64(const std::string& text)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
}

using test_support::OutputCapture;

class VendorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Names the test authority's certificate, so that the client accepts the local server's.
        env.set("tls/ca_bundle", QString::fromStdString(test_support::TestCa::instance().ca_file()));
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(check.start()) << check.error();
        saved_base = global_value::state().base.get();
        global_value::state().base.set(base_url());
        // The stop is shared by the whole program, so one left by an earlier test would end this
        // test's calls.
        interaction_with_server::allow_retries();
    }
    void TearDown() override
    {
        global_value::state().base.set(saved_base);
        interaction_with_server::allow_retries();
    }

    // The port is known only once the server has started, so SetUp calls this after start().
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(server.port("https_port")); }

    void route(Json r)
    {
        r["cmd"] = "route";
        ASSERT_TRUE(server.call(r).has_value()) << server.error();
    }
    std::vector<Json> requests(const std::string& path)
    {
        auto reply = server.call({{"cmd", "requests"}, {"path", path}});
        if (!reply)
            return {};
        return (*reply)["requests"].get<std::vector<Json>>();
    }
    // Node decrypts one posted envelope; the plaintext, or an empty value.
    std::optional<std::string> node_decrypt(const Json& form, const std::string& key)
    {
        // form: [[name, value], ...] in the order posted.
        auto reply = check.call({{"cmd", "decrypt"},
                                 {"key_base64", b64(key)},
                                 {"ciphertext", form[0][1]},
                                 {"iv", form[1][1]},
                                 {"tag", form[2][1]}});
        // Node reports a failed tag check as ok false; that and a missing reply both give no
        // value.
        if (!reply || !(*reply)["ok"].get<bool>())
            return std::nullopt;
        return (*reply)["plaintext"].get<std::string>();
    }
    const std::string& key() const { return global_value::state().key; }

    test_support::TestEnv env;
    test_support::PeerProcess server{"http_peer.js"};
    test_support::PeerProcess check{"vendor_check.js"};
    std::string saved_base;
};

}  // namespace vendor_test
