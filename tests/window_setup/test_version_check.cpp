// The version check of the main window against a local version script: the
// part-by-part comparison, every kind of answer, and what the window does
// with each (a newer version shows the two notices and ends the process).
#include "setup_fixture.h"

#include "interaction_with_server.h"
#include "platform/settings.h"
#include "support/loopback_port.h"
#include "support/peer_process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace setup_test;
using DuraZavuzovi::version_check::Outcome;
using test_support::PeerProcess;

// The version script and the settings that name it, in place before the
// shared state is first built (it reads the address once).
class VersionServer : public ::testing::Environment {
public:
    // The peer is started first because url() asks it for its port, and that port goes into the
    // settings below. The settings in turn must stand before any window is built, since the shared
    // state takes the address from them once.
    void SetUp() override
    {
        peer = new PeerProcess("http_peer.js");
        ASSERT_TRUE(peer->start()) << peer->error();
        env = new dialog_test::DialogEnv();
        env->env.set("vendor/version_url", QString::fromStdString(url("/v.txt")));
        // Two seconds bound the cases that never get a usable answer: the 500 and 503 pages and
        // the closed port all run until this deadline, so a larger value slows those tests
        // directly.
        env->env.set("vendor/version_timeout_seconds", "2");
        env->env.set("vendor/download_url", "https://downloads.example.test/pexaron");
    }
    void TearDown() override
    {
        delete env;
        delete peer;
    }
    // Needs a started peer. The same text is used for the setting and for the expected address in
    // the fixture, so the two cannot drift apart.
    static std::string url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(peer->port("http_port")) + path;
    }
    // The version script answers this from now on.
    static void answer(const std::string& body, int status = 200)
    {
        // A failed ASSERT returns from answer() alone and not from the test that called it, so the
        // caller goes on with the earlier route and the failure is still reported.
        ASSERT_TRUE(peer->call({{"cmd", "route"}, {"method", "GET"}, {"path", "/v.txt"}, {"status", status},
                                {"body", body}}));
    }

    static PeerProcess* peer;
    static dialog_test::DialogEnv* env;
};
PeerProcess* VersionServer::peer = nullptr;
dialog_test::DialogEnv* VersionServer::env = nullptr;

// Registered while static objects are initialized, before main runs the tests, which is what puts
// SetUp ahead of the first test. GoogleTest owns the environment object and deletes it, so nothing
// here may do so.
[[maybe_unused]] const auto* const kServer = ::testing::AddGlobalTestEnvironment(new VersionServer);

TEST(WindowVersionCompare, PartByPart)
{
    struct Case {
        const char* a;
        const char* b;
        // Empty means that the two texts cannot be compared, which is a different answer from 0
        // for equal versions.
        std::optional<int> order;
    };
    // Parts compare as numbers: "5.10" is above "5.9" because 10 > 9, although as text it would
    // sort below. A missing part counts as zero, so "5.1.0" equals "5.1", and a leading zero
    // changes nothing. White space around the version is dropped, but inside it ("5 .2") it makes
    // the text unreadable, as do empty parts, signs, exponents and a number of twenty digits.
    const Case cases[] = {
        {"5.10", "5.9", 1},    {"5.9", "5.10", -1},  {"5.1", "5.10", -1},   {"5.1", "5.1", 0},
        {"5.1\n", "5.1", 0},   {"\n5.1\n", "5.1", 0}, {" 5.2\r\n", "5.1", 1}, {"5.1.0", "5.1", 0},
        {"5.1.1", "5.1", 1},   {"6", "5.1", 1},      {"5", "5.1", -1},      {"05.1", "5.1", 0},
        {"abc", "5.1", std::nullopt},    {"", "5.1", std::nullopt},      {"5..1", "5.1", std::nullopt},
        {"5.1-beta", "5.1", std::nullopt}, {"<html>5.2</html>", "5.1", std::nullopt},
        {"-5.2", "5.1", std::nullopt},   {"5.2.", "5.1", std::nullopt},  {"1e3", "5.1", std::nullopt},
        {"99999999999999999999", "5.1", std::nullopt}, {"5 .2", "5.1", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<int> got = DuraZavuzovi::version_check::compare_versions(c.a, c.b);
        // This has to be an ASSERT: it guarantees that c.order holds a value whenever got does, so
        // the dereference below is valid.
        ASSERT_EQ(got.has_value(), c.order.has_value()) << '"' << c.a << '"';
        if (got) {
            // Just the sign of the result counts, so the comparison may return any positive or
            // negative number.
            EXPECT_EQ(*got > 0 ? 1 : (*got < 0 ? -1 : 0), *c.order) << '"' << c.a << '"';
        }
    }
}

TEST(WindowVersionQuery, EachAnswerHasItsOutcome)
{
    interaction_with_server::allow_retries();
    struct Case {
        const char* body;
        int status;
        Outcome::Kind kind;
        const char* newest;
    };
    // The running version is "5.1" in each case, so the older "5.0.9" counts as Current, and
    // "5.10" is Newer because 10 > 1. The newest text comes back without its line break, an
    // unreadable body is handed on as received, and a failed request leaves it empty even though
    // the error page carried "5.9".
    const Case cases[] = {
        {"5.1", 200, Outcome::Kind::Current, "5.1"},
        {"5.1\n", 200, Outcome::Kind::Current, "5.1"},
        {"5.0.9", 200, Outcome::Kind::Current, "5.0.9"},
        {"5.2", 200, Outcome::Kind::Newer, "5.2"},
        {"5.10\n", 200, Outcome::Kind::Newer, "5.10"},
        {"<html><body>Not Found</body></html>", 200, Outcome::Kind::Unreadable, "<html><body>Not Found</body></html>"},
        {"", 200, Outcome::Kind::Unreadable, ""},
        // An error page is retried until the deadline, then the check is skipped.
        {"5.9", 500, Outcome::Kind::NoAnswer, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        VersionServer::answer(c.body, c.status);
        const Outcome got = DuraZavuzovi::version_check::check_program_version(VersionServer::url("/v.txt"), "5.1");
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.newest, QString::fromLatin1(c.newest));
    }
    // An empty address means that no check is wanted, which is reported apart from a server that
    // does not answer.
    EXPECT_EQ(DuraZavuzovi::version_check::check_program_version("", "5.1").kind, Outcome::Kind::Skipped);
    // Nothing listens there: no answer within the deadline.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/v.txt";
    EXPECT_EQ(DuraZavuzovi::version_check::check_program_version(closed, "5.1").kind, Outcome::Kind::NoAnswer);
}

class WindowVersionCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        interaction_with_server::allow_retries();
        // The real exit would end the test program, so the code is recorded instead. The handler
        // captures this fixture, which is why TearDown has to put the previous one back before the
        // fixture is gone.
        previous_ = DuraZavuzovi::version_check::set_process_exit([this](int code) { exits.push_back(code); });
        // Guards the set-up order: if the shared state had been built before VersionServer wrote
        // its settings, it would hold another address and the tests below would not reach the
        // peer.
        ASSERT_EQ(gv().follower_version_check, VersionServer::url("/v.txt"));
    }
    void TearDown() override
    {
        // The window goes first, while the recording exit handler and the shared state it was
        // built with are still in place.
        window.reset();
        DuraZavuzovi::version_check::set_process_exit(previous_);
        gv().sent_tableWidget_signal.set(nullptr);
    }

    dialog_test::BoxRecorder boxes;
    std::vector<int> exits;
    std::unique_ptr<DashboardWindow> window;

private:
    DuraZavuzovi::version_check::ProcessExit previous_;
};

TEST_F(WindowVersionCheck, TheSameOrAnOlderVersionBuildsTheWindowSilently)
{
    // The last body is an unreadable answer with status 200. It is treated like an up-to-date
    // version: no notice, no exit, and the window opens on its first page.
    for (const char* body : {"5.1", "5.1\n", "5.0", "<html>Service Unavailable</html>"}) {
        SCOPED_TRACE(body);
        VersionServer::answer(body);
        window = std::make_unique<DashboardWindow>();
        ASSERT_NE(window->ui, nullptr);
        EXPECT_EQ(window->findChild<QStackedWidget*>("stackedWidget")->currentIndex(), 0);
        EXPECT_TRUE(exits.empty());
        EXPECT_TRUE(boxes.requests.empty());
        // Without this the next make_unique would build the new window while the old one still
        // exists, because the right side of the assignment runs first.
        window.reset();
    }
}

TEST_F(WindowVersionCheck, AnErrorPageDelaysTheWindowOnlyUntilTheDeadline)
{
    VersionServer::answer("oops", 503);
    window = std::make_unique<DashboardWindow>();
    ASSERT_NE(window->ui, nullptr);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(WindowVersionCheck, ANewerVersionShowsBothNoticesAndEndsTheProcess)
{
    for (const char* body : {"5.2", "5.10"}) {
        SCOPED_TRACE(body);
        exits.clear();
        boxes.requests.clear();
        VersionServer::answer(body);
        const QString text = QStringLiteral("Please Download Last Version ") + QString::fromLatin1(body);
        QString title, info, button, link;
        bool box_before_dialog = false;
        // The hook must be set before the window is constructed, because the check and its notices
        // run inside the constructor. It copies the texts out while the dialog exists and then
        // clicks the close button, so that the constructor can return. The message box must
        // already be recorded at that moment, which fixes the order of the two notices.
        dialog_test::on_next<DuraZavuzovi::MsgBoxDialog>([&](DuraZavuzovi::MsgBoxDialog* d) {
            box_before_dialog = boxes.requests.size() == 1;
            title = dialog_test::child<QLabel>(d, "titleText")->text();
            info = dialog_test::child<QPlainTextEdit>(d, "infoText")->toPlainText();
            button = dialog_test::child<QPushButton>(d, "btnText")->text().trimmed();
            link = d->link();
            dialog_test::child<QToolButton>(d, "closeBtn")->click();
        });
        window = std::make_unique<DashboardWindow>();

        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].WindowTitle, QStringLiteral("VERSION"));
        EXPECT_EQ(boxes.requests[0].title, text);
        EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(box_before_dialog);
        EXPECT_EQ(title, QStringLiteral("VERSION"));
        EXPECT_EQ(info, text);
        EXPECT_EQ(button, QStringLiteral("Download"));
        EXPECT_EQ(link, QStringLiteral("https://downloads.example.test/pexaron"));
        // One exit with code 0. The recording handler returns, unlike a real exit, so the
        // constructor continues past it and must still leave the window unbuilt.
        EXPECT_EQ(exits, std::vector<int>{0});
        // The window is never built nor shown.
        EXPECT_EQ(window->ui, nullptr);
        EXPECT_FALSE(window->isVisible());
        window.reset();
    }
}

}  // namespace
