// The login thread's Deriv branch.
#include "DuraZavuzovi/login_thread.h"

#include "global_value.h"

namespace DuraZavuzovi {

Login_thread::Outcome Login_thread::login_deriv()
{
    return unavailable(global_value::SharedState::broker_name_Deriv_option);
}

}  // namespace DuraZavuzovi
