// The login thread's Deriv branch: the application id and the API token of
// the login dialog; the login holds once Deriv has accepted the token.
#include "DuraZavuzovi/login_thread.h"

#include "deriv_api_wapper_v2.h"
#include "global_value.h"
#include "platform/errors.h"

#include <memory>
#include <string>

namespace DuraZavuzovi {

namespace {

std::string member_text(const std::optional<platform::Json>& record, const char* key)
{
    const platform::Json* value = record ? platform::find_member(*record, key) : nullptr;
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

Login_thread::Outcome Login_thread::login_deriv()
{
    auto client = std::make_shared<deriv_api_wapper_v2::deriv_wapper>(lineEdit_email.trimmed().toStdString(),
                                                                      lineEdit_password.toStdString());
    adopt_closing(client);

    const auto [ok, reason] = client->connect();
    check_exit();
    if (!ok)
        return failure(login_error(readable_reason(reason)));
    // The account's login id names it in the session (the trade store's file
    // name); the token never does.
    const auto account = client->authorization();
    const std::string loginid = member_text(account, "loginid");
    std::string email = loginid.empty() ? "deriv-" + client->app_id : loginid;
    return success(std::move(client), std::move(email), member_text(account, "currency"));
}

}  // namespace DuraZavuzovi
