// The login thread's Quotex branch.
#include "DuraZavuzovi/login_thread.h"

#include "global_value.h"

namespace DuraZavuzovi {

Login_thread::Outcome Login_thread::login_quotex()
{
    if (lineEdit_email.isEmpty() || lineEdit_password.isEmpty())
        return failure(QString::fromLatin1(kEmptyCredentials));
    return unavailable(global_value::SharedState::broker_name_Quotex);
}

}  // namespace DuraZavuzovi
