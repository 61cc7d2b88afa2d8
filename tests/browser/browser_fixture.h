#pragma once
// Headless Chromium for the browser tests, as the program starts it but with
// the switches of the setting "browser/extra_args":
// - --headless=new (and --no-sandbox when the tests run as root, which
//   Chromium's sandbox refuses, unless a test asks for the sandbox on);
// - --host-resolver-rules mapping pexaron.test and its subdomains to
//   127.0.0.1, so pages and sockets use real host names on loopback peers;
// - --ignore-certificate-errors-spki-list holding the SPKI hash of the test
//   CA's server certificate: Chromium accepts that one certificate (pinned by
//   its key), and still refuses every other certificate error. Chromium has
//   no switch to add a trust anchor, and an NSS database would need
//   certutil, which the build machines do not have.
// - a marker switch unique to the test, by which the test finds any browser
//   process still running after the code under test said it quit.
#include "platform/json.h"
#include "platform/webdriver.h"
#include "support/test_ca.h"
#include "support/test_env.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace browser_test {

// base64(sha256(SubjectPublicKeyInfo)) of the certificate in a PEM file.
inline std::string spki_sha256_base64(const std::string& pem_file)
{
    FILE* f = std::fopen(pem_file.c_str(), "r");
    if (!f)
        throw std::runtime_error("cannot read " + pem_file);
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert)
        throw std::runtime_error("no certificate in " + pem_file);
    unsigned char* der = nullptr;
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    X509_free(cert);
    if (len <= 0)
        throw std::runtime_error("no public key in " + pem_file);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<size_t>(len), digest);
    OPENSSL_free(der);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return reinterpret_cast<char*>(b64);
}

inline std::string unique_marker()
{
    std::random_device rd;
    return "pexaron-test-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

// Whether the test browser gets "--no-sandbox": when the user running the
// tests needs it (root), or always, or never.
enum class Sandbox { AsTheUserNeeds, Off, On };

inline std::vector<std::string> test_browser_args(const std::string& marker,
                                                  Sandbox sandbox = Sandbox::AsTheUserNeeds)
{
    std::vector<std::string> args{"--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                                  "--no-first-run", "--window-size=1024,768",
                                  "--host-resolver-rules=MAP pexaron.test 127.0.0.1, MAP *.pexaron.test 127.0.0.1",
                                  "--ignore-certificate-errors-spki-list=" +
                                      spki_sha256_base64(test_support::TestCa::instance().server().cert),
                                  "--pexaron-test-marker=" + marker};
    if (sandbox == Sandbox::Off || (sandbox == Sandbox::AsTheUserNeeds && geteuid() == 0))
        args.push_back("--no-sandbox");
    return args;
}

// While it exists, the browser's start sees this effective user id, so a
// test plays root or a normal user whoever runs it.
class PlayedUserId {
public:
    explicit PlayedUserId(uid_t uid) : previous_(platform::set_user_id_source([uid] { return uid; })) {}
    ~PlayedUserId() { platform::set_user_id_source(previous_); }
    PlayedUserId(const PlayedUserId&) = delete;
    PlayedUserId& operator=(const PlayedUserId&) = delete;

private:
    platform::UserIdSource previous_;
};

// Writes a shell wrapper that starts the stand-in driver (fake_chromedriver.js)
// into folder; its path.
inline QString write_fake_driver(const QString& folder)
{
    const QString wrapper = folder + "/fake-chromedriver";
    QFile f(wrapper);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + wrapper.toStdString());
    f.write(QByteArray("#!/bin/sh\nexec node '") + PEXARON_TESTS_DIR + "/browser/fake_chromedriver.js' \"$@\"\n");
    f.close();
    QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return wrapper;
}

// Points the program's browser settings at the test browser.
inline void use_test_browser(test_support::TestEnv& env, const std::string& marker,
                             Sandbox sandbox = Sandbox::AsTheUserNeeds)
{
    env.set("browser/extra_args", QString::fromStdString(platform::Json(test_browser_args(marker, sandbox)).dump()));
    env.set("tls/ca_bundle", QString::fromStdString(test_support::TestCa::instance().ca_file()));
}

// The text of a /proc file; empty when the process ended meanwhile (the read
// then fails with ESRCH, which the stream buffer reports by throwing).
inline std::string read_proc_file(const std::filesystem::path& file)
{
    try {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

// Process ids whose command line contains the text.
inline std::vector<int> processes_with(const std::string& text)
{
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string cmdline = read_proc_file(entry.path() / "cmdline");
        if (cmdline.find(text) != std::string::npos && std::stoi(name) != getpid())
            out.push_back(std::stoi(name));
    }
    return out;
}

// Waits until no process carries the marker; false at the deadline. (A
// browser ends a moment after its driver was told to quit.)
inline bool browser_gone(const std::string& marker, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    return QTest::qWaitFor([&] { return processes_with(marker).empty(); }, static_cast<int>(deadline.count()));
}

}  // namespace browser_test
