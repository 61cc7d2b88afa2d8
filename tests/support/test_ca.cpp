/*
 * Drives the openssl command line to build a small certificate set in a temporary folder. The
 * TestCa constructor makes one CA and signs two server certificates with it, then makes a second
 * CA for a third certificate. The first call of instance does this work, and issue later signs
 * more with the first CA's key.
 */
#include "support/test_ca.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace test_support {

namespace {

// The command goes through the shell, so callers quote their paths. Output is dropped, and a
// failure is reported only by the command's own text.
void run(const std::string& command)
{
    std::string full = command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0)
        throw std::runtime_error("openssl failed: " + command);
}

std::string san_list(const std::vector<std::string>& dns, const std::vector<std::string>& ips)
{
    std::string s = "subjectAltName=";
    bool first = true;
    for (const auto& d : dns) {
        s += (first ? "" : ",") + std::string("DNS:") + d;
        first = false;
    }
    for (const auto& i : ips) {
        s += (first ? "" : ",") + std::string("IP:") + i;
        first = false;
    }
    return s;
}

// Makes a key and a certificate signed by ca/ca_key (self-signed when ca is empty).
CertPair make_cert(const std::string& dir, const std::string& name, const std::string& ca, const std::string& ca_key,
                   const std::vector<std::string>& dns, const std::vector<std::string>& ips)
{
    CertPair p{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
    std::string csr = dir + "/" + name + ".csr";
    std::string ext = dir + "/" + name + ".ext";
    {
        // The inner scope closes the file, and so flushes it, before openssl reads it below.
        std::ofstream f(ext);
        f << san_list(dns, ips) << "\n"
          << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
          << "extendedKeyUsage=serverAuth\n";
    }
    // The request carries only the key and the subject; the alternative names come from the
    // extension file when the certificate is signed.
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" +
        (dns.empty() ? name : dns.front()) + "' -keyout '" + p.key + "' -out '" + csr + "'");
    run("openssl x509 -req -in '" + csr + "' -CA '" + ca + "' -CAkey '" + ca_key +
        "' -CAcreateserial -days 30 -sha256 -extfile '" + ext + "' -out '" + p.cert + "'");
    return p;
}

// CA:TRUE and keyCertSign are what let a verifier accept this certificate as an issuer; those from
// make_cert carry CA:FALSE.
void make_ca(const std::string& cert, const std::string& key, const std::string& cn)
{
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -sha256 -subj '/CN=" +
        cn + "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout '" +
        key + "' -out '" + cert + "'");
}

}  // namespace

const TestCa& TestCa::instance()
{
    static TestCa* ca = nullptr;
    // If the constructor throws, the flag stays unset and the next call tries again. The object is
    // never deleted, so references to it hold until the process ends.
    static std::once_flag once;
    std::call_once(once, [] { ca = new TestCa(); });
    return *ca;
}

TestCa::TestCa()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "pexaron-test-ca-XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, so tmpl names the real folder
    // afterwards.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make the test CA folder");
    dir_ = tmpl;
    ca_ = dir_ + "/ca.pem";
    ca_key_ = dir_ + "/ca.key";
    make_ca(ca_, ca_key_, "Pexaron Test CA");
    // The bare domain is listed as well because the wildcard *.pexaron.test does not match it.
    server_ = make_cert(dir_, "server", ca_, ca_key_, {"localhost", "*.pexaron.test", "pexaron.test"},
                        {"127.0.0.1", "::1"});
    wrong_host_ = make_cert(dir_, "wrong-host", ca_, ca_key_, {"wrong.pexaron.invalid"}, {});
    std::string other_ca = dir_ + "/other-ca.pem", other_key = dir_ + "/other-ca.key";
    make_ca(other_ca, other_key, "Untrusted Test CA");
    // The names fit a local server, so a refusal of this certificate points to its issuer and not
    // to its host name.
    untrusted_ = make_cert(dir_, "untrusted", other_ca, other_key, {"localhost"}, {"127.0.0.1", "::1"});
}

CertPair TestCa::issue(const std::string& name, const std::vector<std::string>& dns_names) const
{
    return make_cert(dir_, name, ca_, ca_key_, dns_names, {"127.0.0.1"});
}

}  // namespace test_support
