// The shared-state utilities: the trade store path (kept inside the data
// folder whatever the e-mail), image paths, the broker link's sign of life,
// the Quotex settings parse (printed masked), dates, the working folder and
// the log upload.
#include "global_value.h"
#include "login_object.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "support/loopback_port.h"
#include "support/test_env.h"
#include "support/time_zone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Checks each function by the text it returns or prints, the value it stores or the request it
// sends, after putting the process-wide state it reads in place. The scope objects and the
// settings fixture each own one part of that state and reset it in their destructors, which also
// run when an ASSERT leaves the test early. For the log upload a small server on its own thread
// takes the request while the test posts it, and the test reads the request once that thread has
// been joined.
global_value::SharedState& gv()
{
    return global_value::state();
}

// Sets the shared session's broker and e-mail for one test.
class SessionScope {
public:
    SessionScope(std::optional<std::string> broker, std::optional<std::string> email)
    {
        gv().login_session->broker_name.set(std::move(broker));
        gv().login_session->Email.set(std::move(email));
    }
    // Sets both to null and does not restore earlier values, so two of these must not be nested:
    // the end of the inner one would clear the session of the outer.
    ~SessionScope()
    {
        gv().login_session->broker_name.set(std::nullopt);
        gv().login_session->Email.set(std::nullopt);
    }
};

class WorkingFolder {
public:
    WorkingFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~WorkingFolder() { QDir::setCurrent(previous_); }
    // Canonical, because the temporary folder may be reached through a symbolic link and the tests
    // compare this with a canonical file path.
    QString path() const { return QDir(dir_.path()).canonicalPath(); }
    // Creates the missing parent folders and then an empty file. For a bare name such as
    // "deriv.png" the parent is ".", which already exists.
    void touch(const QString& relative) const
    {
        QDir(dir_.path()).mkpath(QFileInfo(relative).path());
        QFile f(QDir(dir_.path()).filePath(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

private:
    QTemporaryDir dir_;
    QString previous_;
};

TEST(GetDb, BrokerNameAndEmailNameTheFileInTheDataFolder)
{
    test_support::TestEnv env;
    SessionScope session("Pocket Option", "trader@example.test");
    const QString folder = QDir::cleanPath(platform::paths::app_data_dir());
    // Blanks and the @ sign stay as they are; broker and e-mail are joined by an underscore.
    EXPECT_EQ(global_value::get_db(), folder + "/Pocket Option_trader@example.test.db");
}

TEST(GetDb, OutsideTextNeverLeavesTheDataFolder)
{
    test_support::TestEnv env;
    struct Row {
        const char* broker;
        std::string email;
    };
    // Covers climbing and absolute paths, both kinds of slash, names made only of dots, control
    // characters, characters that some file systems refuse, and a name of more than 600 bytes. One
    // row puts the climbing part in the broker instead of the e-mail.
    const Row rows[] = {
        {"IQ Option", "../../../etc/passwd"},
        {"IQ Option", "/etc/passwd"},
        {"Quotex", "a/b\\c"},
        {"Deriv", ".."},
        {"Deriv", "."},
        {"Binance", ""},
        {"Olymp Trade", std::string("tab\there\nnew\x01line")},
        {"../x", "y"},
        {"Quotex", "con:name*?<>|\"q"},
        {"Pocket Option", std::string(600, 'm') + "@example.test"},
    };
    const QString folder = QDir::cleanPath(platform::paths::app_data_dir());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.email);
        SessionScope session(row.broker, row.email);
        const QString path = global_value::get_db();
        const QFileInfo info(path);
        // Directly in the data folder, or (a name too long for one file
        // name) in folders of its own inside it.
        EXPECT_TRUE(path.startsWith(folder + "/")) << path.toStdString();
        // Only the row with 600 letters is longer than this. It may be spread over several
        // folders, so just the shorter ones must lie directly in the data folder.
        if (row.email.size() < 200) {
            EXPECT_EQ(QDir::cleanPath(info.absolutePath()), folder);
        }
        EXPECT_TRUE(info.fileName().endsWith(".db"));
        // Cuts off the data folder and its slash, then checks each remaining part by itself.
        for (const QString& part : path.mid(folder.size() + 1).split('/')) {
            EXPECT_NE(part, "..");
            EXPECT_NE(part, ".");
            // Linux limits a single file name to 255 bytes, not characters, hence the size of the
            // UTF-8 form.
            EXPECT_LE(part.toUtf8().size(), 255);
        }
        // The path must already be in its cleaned form, with no doubled slash or dot parts left to
        // resolve.
        EXPECT_EQ(QDir::cleanPath(path), path);
    }
}

// Each case has a block of its own, so that the first session is cleared before the second is set.
TEST(GetDb, NullBrokerOrEmailIsAnError)
{
    test_support::TestEnv env;
    {
        SessionScope session(std::nullopt, "a@b.test");
        EXPECT_THROW(global_value::get_db(), std::runtime_error);
    }
    {
        SessionScope session("IQ Option", std::nullopt);
        EXPECT_THROW(global_value::get_db(), std::runtime_error);
    }
}

TEST(ResourcePath, FileInTheWorkingFolderComesFirst)
{
    WorkingFolder wf;
    // Both places hold the file, so the result shows which one is preferred.
    wf.touch("deriv.png");
    wf.touch("image/deriv.png");
    testing::internal::CaptureStdout();
    const QString path = global_value::resource_path("deriv.png");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(), wf.path() + "/deriv.png");
    EXPECT_EQ(out, path.toStdString() + "\n");
}

TEST(ResourcePath, OtherwiseTheImageFolderFoundOrNot)
{
    struct Row {
        bool in_images;
        const char* line;
    };
    for (const Row row : {Row{true, "image file found"}, Row{false, "image file missing"}}) {
        // A new folder for each row, so the image made for the first row is gone when the second
        // expects it missing.
        WorkingFolder wf;
        if (row.in_images)
            wf.touch("image/LOGO.png");
        testing::internal::CaptureStdout();
        const QString path = global_value::resource_path("LOGO.png");
        const std::string out = testing::internal::GetCapturedStdout();
        // The returned path is the same whether the file exists or not; only the second printed
        // line tells the cases apart.
        EXPECT_EQ(path, QDir::currentPath() + "/image/LOGO.png");
        EXPECT_EQ(out, "image path " + path.toStdString() + "\n" + row.line + "\n");
    }
}

TEST(ResourcePath, JoinsWithTheWorkingFolder)
{
    WorkingFolder wf;
    // No such file is created here, so the join must not depend on the file being there.
    EXPECT_EQ(global_value::_resource_path("a/b.png"), QDir::currentPath() + "/a/b.png");
    EXPECT_EQ(global_value::get_local_path(), QDir::currentPath());
    EXPECT_TRUE(QDir::isAbsolutePath(global_value::get_local_path()));
}

TEST(SignOfLife, EachMessageStampsTheCurrentTime)
{
    using namespace std::chrono;
    // The time is given in milliseconds and the stamp is in seconds: 1700000000500 becomes
    // 1700000000.5, and three seconds later 1700000003.5.
    auto clock = std::make_shared<platform::FixedClock>(system_clock::time_point(milliseconds(1700000000500LL)));
    platform::Clock::install(clock);
    global_value::call_back_update_broker_connect(platform::Json{{"name", "heartbeat"}});
    EXPECT_DOUBLE_EQ(gv().broker_connect_update.get().value(), 1700000000.5);
    clock->advance(seconds(3));
    // Called without a message this time: the stamp depends on the call and not on its content.
    global_value::call_back_update_broker_connect();
    EXPECT_DOUBLE_EQ(gv().broker_connect_update.get().value(), 1700000003.5);
    // The installed clock and the stamp are both process-wide, so they are reset for the tests
    // that follow.
    platform::Clock::install(nullptr);
    gv().broker_connect_update.set(std::nullopt);
}

class QuotexSettings : public ::testing::Test {
protected:
    ~QuotexSettings() override { gv().raw_Quotex_check_user_data.set(std::nullopt); }
    // The function under test takes no argument and reads the page from the shared state, so the
    // page is stored there first. The output is captured in any case and handed over only if the
    // caller passes a string for it.
    std::optional<platform::Json> parse(const std::string& page, std::string* printed = nullptr)
    {
        gv().raw_Quotex_check_user_data.set(page);
        testing::internal::CaptureStdout();
        auto result = global_value::Quotex_check_user_data();
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
        return result;
    }
};

TEST_F(QuotexSettings, ParsesTheEmbeddedObject)
{
    // Script text stands before and after the object, so the parser has to cut from the marker to
    // the semicolon and not take the rest of the page.
    const std::string page =
        "<html><script>var a = 1; window.settings = {\"email\": \"t@example.test\", \"currency\": \"USD\", "
        "\"isDemo\": 1};var b = 2;</script></html>";
    auto settings = parse(page);
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["email"], "t@example.test");
    EXPECT_EQ((*settings)["currency"], "USD");
    EXPECT_EQ(settings->size(), 3u);
}

TEST_F(QuotexSettings, MissingMarkerSemicolonOrJsonGivesNull)
{
    // In order: no marker, no closing semicolon, no blank after the equals sign, broken JSON, and
    // valid JSON that is a list and not an object.
    const char* pages[] = {
        "<html>no settings here</html>",
        "window.settings = {\"email\": \"t@example.test\"}",
        "window.settings ={\"email\": \"x\"};",
        "window.settings = {\"email\": ;",
        "window.settings = [1, 2];",
        "",
    };
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(parse(page).has_value());
    }
}

TEST_F(QuotexSettings, PrintsThePageFramedAndMasked)
{
    std::string out;
    const std::string page =
        R"(window.settings = {"email": "t@example.test", "token": "tok-5ecret-value", "session": "sess-5ecret"};)";
    auto settings = parse(page, &out);
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["token"], "tok-5ecret-value");  // the caller still gets it
    const std::string bar = "-------\n\n\n\n";
    // rfind() from position 0 can only match at the very start, so this checks that the output
    // begins with the bar.
    EXPECT_EQ(out.rfind(bar, 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - bar.size()), bar) << out;
    // Masking affects only the printed text: token and session are hidden there while the e-mail
    // stays readable.
    EXPECT_EQ(out.find("tok-5ecret-value"), std::string::npos) << out;
    EXPECT_EQ(out.find("sess-5ecret"), std::string::npos) << out;
    EXPECT_NE(out.find("t@example.test"), std::string::npos) << out;
}

TEST_F(QuotexSettings, NoPageStoredIsAnError)
{
    // parse() can only store a page, so this test clears the value and calls the function
    // directly.
    gv().raw_Quotex_check_user_data.set(std::nullopt);
    EXPECT_THROW(global_value::Quotex_check_user_data(), std::runtime_error);
}

TEST(EpochToDatetime, LocalDateTwoBlanksTime)
{
    struct Row {
        const char* tz;
        long long epoch;
        const char* text;
    };
    // In these zone texts the sign is reversed: "IST-5:30" lies east of UTC, so epoch 0 reads
    // 05:30, while "EST5" lies five hours west and falls on the evening before.
    const Row rows[] = {
        {"UTC0", 0, "1970-01-01  00:00:00"},
        {"IST-5:30", 0, "1970-01-01  05:30:00"},
        {"EST5", 0, "1969-12-31  19:00:00"},
        {"UTC0", 1700000000, "2023-11-14  22:13:20"},
    };
    for (const Row& row : rows) {
        test_support::ScopedTimeZone zone(row.tz);
        EXPECT_EQ(global_value::epoch_to_datetime(row.epoch), row.text) << row.tz;
    }
}

// Accepts one HTTP request on a loopback port and answers it.
class OneRequestServer {
public:
    // serve() starts running at once on the new thread, so the members it uses must already be
    // constructed.
    OneRequestServer() : thread_([this] { serve(); }) {}
    ~OneRequestServer() { wait(); }
    // The port can be used as soon as the object exists: the socket is already listening, so a
    // connection made before accept() is queued.
    int port() const { return listener_.port(); }
    // Waits until the request was answered (or the server gave up).
    void wait()
    {
        // After a join the thread is no longer joinable, so the destructor can call wait() again
        // after the test did.
        if (thread_.joinable())
            thread_.join();
    }
    // Valid after wait().
    const std::string& request() const { return request_; }

private:
    void serve()
    {
        // Gives up after 20 seconds without a connection; otherwise wait() would block for ever if
        // the upload never came.
        pollfd p{listener_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            return;
        const int c = ::accept(listener_.fd(), nullptr, nullptr);
        char buf[4096];
        // Full size of the request, or npos as long as the end of the headers has not been seen.
        std::size_t want = std::string::npos;
        while (true) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 20000) <= 0)
                break;
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            request_.append(buf, static_cast<std::size_t>(n));
            const std::size_t end = request_.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                const std::size_t cl = request_.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". Without that header the body counts as
                // empty.
                const std::size_t length = cl == std::string::npos ? 0 : std::stoul(request_.substr(cl + 16));
                // Headers, the four bytes of the blank line, and the body. If the headers end at
                // 150 and the body has 40 bytes, reading stops at 194.
                want = end + 4 + length;
            }
            if (want != std::string::npos && request_.size() >= want)
                break;
        }
        // An error status on purpose: the caller must not throw even though the server reports a
        // failure.
        const std::string reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno";
        (void)!::write(c, reply.data(), reply.size());
        ::close(c);
    }

    // Declared before thread_ because members are constructed in this order and serve() uses the
    // listener and request_ from its first moment.
    const test_support::LoopbackPort listener_{test_support::LoopbackPort::Mode::Listening};
    std::string request_;
    std::thread thread_;
};

class BaseScope {
public:
    // exchange() puts in the new address and returns the old one, which the destructor sets again.
    explicit BaseScope(std::string base) : saved_(gv().base.exchange(std::move(base))) {}
    ~BaseScope() { gv().base.set(saved_); }

private:
    std::string saved_;
};

TEST(SendLogToServer, PostsTheTextAndTheAppNameAndIgnoresTheAnswer)
{
    test_support::TestEnv env;
    OneRequestServer server;
    BaseScope base("http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_NO_THROW(global_value::send_log_to_server("balance 10 & more"));
    // The server thread writes the request text, so it may be read only after this join.
    server.wait();
    const std::string& req = server.request();
    EXPECT_EQ(req.rfind("POST /log.php HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("application/x-www-form-urlencoded"), std::string::npos) << req;
    // Blanks become plus signs and the & of the text becomes %26, so it is not taken for the
    // separator before the APP field.
    EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), "logtext=balance+10+%26+more&APP=follower") << req;
}

TEST(SendLogToServer, FailedConnectionIsANetworkErrorForTheCaller)
{
    test_support::TestEnv env;
    // A port that is bound but not listening refuses every connection, and
    // stays ours for the whole test.
    const test_support::LoopbackPort refusing(test_support::LoopbackPort::Mode::Bound);
    ASSERT_GT(refusing.port(), 0);
    BaseScope base("http://127.0.0.1:" + std::to_string(refusing.port()));
    // Unlike an error status from the server, a connection that cannot be made does reach the
    // caller.
    EXPECT_THROW(global_value::send_log_to_server("x"), platform::NetworkError);
}

TEST(SendLogToServer, NoVendorServerSkipsTheUpload)
{
    BaseScope base("");
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(global_value::send_log_to_server("x"));
    const std::string out = testing::internal::GetCapturedStdout();
    // The skipped upload is not silent: a line on stdout has to say so.
    EXPECT_NE(out.find("skipped"), std::string::npos);
}

}  // namespace
