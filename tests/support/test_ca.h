#pragma once
// A test certificate authority made with openssl when a test first asks for it
// (once per test process): a trusted CA, a server certificate for localhost and
// 127.0.0.1, one for a wrong host name, and one from an untrusted CA. Tests
// point the setting "tls/ca_bundle" at ca_file(); nothing ever ignores errors.
#include <string>
#include <vector>

namespace test_support {

struct CertPair {
    std::string cert;  // PEM file
    std::string key;   // PEM file
};

class TestCa {
public:
    static const TestCa& instance();

    const std::string& ca_file() const { return ca_; }
    const std::string& dir() const { return dir_; }
    // localhost, 127.0.0.1, ::1 and *.pexaron.test, signed by the test CA.
    const CertPair& server() const { return server_; }
    // Signed by the test CA for "wrong.pexaron.invalid" only.
    const CertPair& wrong_host() const { return wrong_host_; }
    // localhost, signed by a CA nobody trusts.
    const CertPair& untrusted() const { return untrusted_; }
    // A further certificate signed by the test CA for the given DNS names.
    CertPair issue(const std::string& name, const std::vector<std::string>& dns_names) const;

private:
    TestCa();
    std::string dir_, ca_, ca_key_;
    CertPair server_, wrong_host_, untrusted_;
};

}  // namespace test_support
