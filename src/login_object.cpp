/*
 * Moves each constructor argument into the shared field of the same name; inside the parentheses
 * that name means the parameter.
 */
#include "login_object.h"

#include <utility>

namespace login_object {

login_session::login_session(std::optional<std::string> broker_name,
                             std::shared_ptr<BrokerClient> login_broker,
                             std::optional<std::string> Email)
    : broker_name(std::move(broker_name)), login_broker(std::move(login_broker)), Email(std::move(Email))
{
}

}  // namespace login_object
