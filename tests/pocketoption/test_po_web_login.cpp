// The three steps of the Pocket Option web sign-in against the scripted HTTPS
// peer: the form written from its setting (values encoded, never pasted),
// the session cookie read and decoded, the session check, and the user id
// read from a JSON body or any text.
#include "pocketoption_client/web_login.h"

#include "support/http_peer.h"

#include <gtest/gtest.h>

namespace {

using platform::Json;
namespace po = ::pocketoption_client;

class PocketOptionWebLogin : public test_support::HttpPeerTest {
protected:
    void SetUp() override
    {
        HttpPeerTest::SetUp();
        env_.set("pocketoption/signin_url", QString::fromStdString(https_base() + "/login"));
        env_.set("pocketoption/session_check_url", QString::fromStdString(https_base() + "/check"));
        env_.set("pocketoption/user_id_url", QString::fromStdString(https_base() + "/me"));
    }
};

TEST_F(PocketOptionWebLogin, SignInFormAndSessionCookie)
{
    env_.set("pocketoption/signin_form", "login={email}&pass={password}&token={captcha}&remember=1");
    route({{"method", "POST"}, {"path", "/login"}, {"set_cookies", Json::array({"ci_session=a%3A1%3A%7Bs%22%7D; Path=/"})}});
    const auto web = po::pocketoption_get_ssid("a&b=c@x.test", "p w+%", "tok");
    ASSERT_TRUE(web) << web.error;
    EXPECT_EQ(web.value->session, "a:1:{s\"}");
    EXPECT_EQ(web.value->cookies, (po::Cookies{{"ci_session", "a%3A1%3A%7Bs%22%7D"}}));
    const Json r = requests()[0];
    EXPECT_EQ(r["form"], Json::parse(R"([["login","a&b=c@x.test"],["pass","p w+%"],["token","tok"],["remember","1"]])"));
    EXPECT_EQ(r["headers"]["referer"], https_base() + "/login");

    env_.set("pocketoption/signin_form", "just-text");
    EXPECT_NE(po::pocketoption_get_ssid("a", "b", "c").error.find("pocketoption/signin_form"), std::string::npos);
}

TEST_F(PocketOptionWebLogin, SignInWithoutTheCookieOrThePage)
{
    route({{"method", "POST"}, {"path", "/login"}, {"body", "try again"}});
    EXPECT_EQ(po::pocketoption_get_ssid("a", "b", "c").error, "Email or password is incorrect!!");
    env_.set("pocketoption/signin_url", "https://127.0.0.1:1/login");
    EXPECT_NE(po::pocketoption_get_ssid("a", "b", "c").error.find("could not be reached"), std::string::npos);
}

TEST_F(PocketOptionWebLogin, SessionCheck)
{
    route({{"path", "/check"}, {"body", "welcome, signed-in"}});
    const po::Cookies cookies{{"ci_session", "s"}};
    EXPECT_TRUE(po::pocketoption_check_session({{"User-Agent", "x"}}, cookies));
    EXPECT_EQ(requests()[0]["cookies"]["ci_session"], "s");
    env_.set("pocketoption/session_check_field", "signed-in");
    EXPECT_TRUE(po::pocketoption_check_session({}, cookies));
    env_.set("pocketoption/session_check_field", "premium");
    EXPECT_FALSE(po::pocketoption_check_session({}, cookies));
    route({{"path", "/check"}, {"status", 401}});
    EXPECT_EQ(po::pocketoption_check_session({}, cookies).error,
              "The Pocket Option session check failed (HTTP 401).");
}

TEST_F(PocketOptionWebLogin, UserIdFromJsonOrText)
{
    struct Case {
        const char* field;
        Json route;
        std::optional<long long> uid;
    };
    const Case cases[] = {
        {"uid", {{"json", {{"uid", 4242}}}}, 4242},
        {"user.id", {{"json", {{"user", {{"id", "77"}}}}}}, 77},
        {"user.id", {{"json", {{"user", {{"id", "x7"}}}}}}, std::nullopt},
        {"uid", {{"body", R"(<script>var s = {"lang": "en", "uid": "9001"};</script>)"}}, 9001},
        {"uid", {{"body", "<html>no id here</html>"}}, std::nullopt},
        {"uid", {{"status", 302}, {"redirect", "/me2"}}, 5},
        // Whole numbers past the range of an id, and numbers that are not whole.
        {"uid", {{"body", R"({"uid": 18446744073709551615})"}}, std::nullopt},
        {"uid", {{"body", R"({"uid": 1e300})"}}, std::nullopt},
        {"uid", {{"body", R"({"uid": NaN})"}}, std::nullopt},
        {"uid", {{"body", R"(<script>var s = {"uid": "99999999999999999999"};</script>)"}}, std::nullopt},
    };
    route({{"path", "/me2"}, {"json", {{"uid", 5}}}});
    for (const auto& c : cases) {
        env_.set("pocketoption/user_id_field", c.field);
        Json r = c.route;
        r["path"] = "/me";
        route(r);
        const auto uid = po::pocketoption_get_userId({}, {});
        if (c.uid)
            EXPECT_EQ(uid.value, Json(*c.uid)) << c.route << uid.error;
        else
            EXPECT_FALSE(uid) << c.route;
    }
}

TEST_F(PocketOptionWebLogin, CaptchaTaskOfTheSignInPage)
{
    EXPECT_NE(po::signin_captcha_task().error.find("captcha/pocketoption_site_key"), std::string::npos);
    env_.set("captcha/pocketoption_page_url", QString::fromStdString(https_base() + "/login"));
    env_.set("captcha/pocketoption_site_key", "key-1");
    env_.set("pocketoption/captcha_action", "login");
    const auto task = po::signin_captcha_task();
    ASSERT_TRUE(task);
    EXPECT_EQ(task.value->version, platform::captcha::RecaptchaVersion::V3);
    EXPECT_EQ(task.value->website_key, "key-1");
    EXPECT_EQ(task.value->website_url, https_base() + "/login");
    EXPECT_EQ(task.value->page_action, "login");
}

}  // namespace
