// The login thread's IQ Option branch.
#include "DuraZavuzovi/login_thread.h"

#include "diroderorir/vo_vavive.h"
#include "global_value.h"
#include "platform/errors.h"
#include "platform/json.h"

#include <memory>
#include <optional>
#include <string>

namespace DuraZavuzovi {

namespace {

// The account currency in an IQ Option profile: under "result" where the
// broker nests it, else at the top.
std::optional<std::string> profile_currency(const std::optional<platform::Json>& profile)
{
    if (!profile || !profile->is_object())
        return std::nullopt;
    if (const platform::Json* result = platform::find_member(*profile, "result"); result && result->is_object()) {
        if (const platform::Json* c = platform::find_member(*result, "currency"); c && c->is_string())
            return c->get<std::string>();
    }
    if (const platform::Json* c = platform::find_member(*profile, "currency"); c && c->is_string())
        return c->get<std::string>();
    return std::nullopt;
}

}  // namespace

Login_thread::Outcome Login_thread::login_iqoption()
{
    const std::string email = lineEdit_email.toStdString();
    auto client = std::make_shared<diroderorir::VO_Vavive>(email, lineEdit_password.toStdString());
    std::weak_ptr<diroderorir::VO_Vavive> weak = client;
    const bool running = adopt(client, [weak] {
        // Closing the socket ends the connect's waits; the log-out is left
        // to the login thread's own close.
        if (auto c = weak.lock()) {
            try {
                c->api()->close();
            } catch (...) {
                // Not connected yet: the connect checks the stop after it.
            }
        }
    });
    if (!running)
        throw platform::ThreadClosed();

    const auto [ok, reason] = client->connect();
    check_exit();
    if (!ok)
        return failure(login_error(readable_reason(reason)));

    // The observer belongs to the connection object this connect made.
    Outcome outcome = success(client, email, std::nullopt);
    outcome.currency = profile_currency(client->get_profile()).value_or(std::string());
    return outcome;
}

}  // namespace DuraZavuzovi
