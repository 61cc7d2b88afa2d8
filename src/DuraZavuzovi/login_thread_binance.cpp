// The login thread's Binance branch.
#include "DuraZavuzovi/login_thread.h"

#include "global_value.h"

namespace DuraZavuzovi {

Login_thread::Outcome Login_thread::login_binance()
{
    return unavailable(global_value::SharedState::broker_name_Binance);
}

}  // namespace DuraZavuzovi
