// The login thread's Quotex branch: the browser signs in on the broker's web
// site, and the session it yields opens the Quotex client's two links.
#include "DuraZavuzovi/login_thread.h"

#include "global_value.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "platform/settings.h"
#include "platform/user_protect.h"
#include "platform/webdriver.h"
#include "quotex_client/client_facade.h"
#include "robot/quotex_login.h"

#include <QSettings>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace DuraZavuzovi {

namespace {

constexpr const char* kSessionStore = "quotex_MainDashBoard_QSet";
constexpr const char* kTokenKey = "token";

// The Quotex session store, readable by the user alone; the token in it is
// sealed for this user.
std::shared_ptr<QSettings> session_store()
{
    auto& st = global_value::state();
    std::shared_ptr<QSettings> store = st.quotex_QSet.get();
    if (!store) {
        store = platform::settings::private_store(QString::fromLatin1(kSessionStore), QString());
        st.quotex_QSet.set(store);
    }
    return store;
}

// The account's currency as its settings page names it; empty when it names
// none, so that no earlier broker's currency stays shown.
std::string account_currency(const platform::Json& user_data)
{
    const platform::Json* currency = platform::find_member(user_data, "currency");
    return currency && currency->is_string() ? currency->get<std::string>() : std::string();
}

void store_token(QSettings& store, const std::string& token)
{
    const QByteArray sealed = platform::user_protect::protect(QByteArray::fromStdString(token));
    if (sealed.isEmpty())
        return;  // never kept in the clear
    store.setValue(QString::fromLatin1(kTokenKey), QString::fromLatin1(sealed));
    store.sync();
}

}  // namespace

Login_thread::Outcome Login_thread::login_quotex()
{
    if (lineEdit_email.isEmpty() || lineEdit_password.isEmpty())
        return failure(QString::fromLatin1(kEmptyCredentials));
    auto& st = global_value::state();
    const std::string email = lineEdit_email.toStdString();
    // The session store is opened before the browser starts: a store that
    // cannot be kept privately fails the login at once, not after a whole
    // sign-in whose token could not be kept.
    const std::shared_ptr<QSettings> store = session_store();

    // A stop ends the browser's sign-in within one of its pauses.
    std::stop_source browser_stop;
    if (!adopt(nullptr, [browser_stop]() mutable { browser_stop.request_stop(); }))
        throw platform::ThreadClosed();
    std::optional<robot::QuotexLogin> login;
    try {
        login = robot::quotex_login_by_email(email, lineEdit_password.toStdString(), browser_stop.get_token());
    } catch (const platform::BrowserStartRefused& e) {
        // No session either; the text says why the browser cannot start
        // and what to mend.
        st.is_doing_reconnect = false;
        return failure(login_error(QString::fromStdString(e.what())));
    }
    check_exit();
    if (!login || !login->laravel_session) {
        st.is_doing_reconnect = false;
        return failure(QString::fromLatin1(kQuotexSessionFail));
    }
    st.quotex_larvael_session.set(login->laravel_session);
    const std::optional<platform::Json> user_data = global_value::Quotex_check_user_data();
    if (!user_data)
        return failure(QString::fromLatin1(kQuotexUserDataFail));

    // The session token of this login replaces the stored one.
    st.token.set(login->ssid);
    if (login->ssid)
        store_token(*store, *login->ssid);

    quotex_client::QuotexOptions options;
    options.set_ssid = login->ssid;
    options.weboscket_cookie = login->weboscket_cookie;
    options.host = login->domain;
    options.user_agent = login->userAgent;
    options.raw_wss_url = login->websocket_url;
    if (!options.host)
        return failure(QString::fromLatin1(kQuotexSessionFail));
    auto client = std::make_shared<quotex_client::Quotex>(std::move(options));
    adopt_closing(client);  // closing both links

    const auto observer = [](const platform::Json& message) {
        global_value::call_back_update_broker_connect(message);
    };
    client->set_call_back_for_client(observer);
    const auto [ok, reason] = client->connect();
    check_exit();
    if (!ok)
        return failure(login_error(readable_reason(reason)));
    return success(client, email, account_currency(*user_data));
}

}  // namespace DuraZavuzovi
