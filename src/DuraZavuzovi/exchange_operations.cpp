/*
 * Registers callables through which other code reaches the Binance and Deriv clients: a buy
 * function under each broker name, and futures operations that take the BrokerClient to act on.
 * Those operations share one checked cast, so a client of another type ends in an exception.
 */
#include "DuraZavuzovi/exchange_operations.h"

#include "DuraZavuzovi/durazavuzovi.h"
#include "binance_api_wapper.h"
#include "global_value.h"
#include "robot/binance_wapper.h"
#include "robot/binary_option.h"
#include "robot/deriv_wapper.h"

#include <mutex>
#include <stdexcept>
#include <string>

namespace DuraZavuzovi {

namespace {

binance_api_wapper::binance_wapper& binance_client(BrokerClient& client)
{
    auto* binance = dynamic_cast<binance_api_wapper::binance_wapper*>(&client);
    // The pointer form of the cast yields null on a mismatch, which allows a readable error in
    // place of std::bad_cast.
    if (!binance)
        throw std::runtime_error("the logged-in client is not a Binance client");
    return *binance;
}

}  // namespace

void install_exchange_operations()
{
    using global_value::SharedState;
    robot::set_buy_adapter(std::string(SharedState::broker_name_Binance), &robot::binance_buy);
    robot::set_buy_adapter(std::string(SharedState::broker_name_Deriv_option), &robot::deriv_buy);

    FuturesExchangeOps ops;
    ops.futures_exchange_info = [](BrokerClient& client) { binance_client(client).futures_exchange_info(); };
    ops.symbols = [](BrokerClient& client) { return binance_client(client).symbols(); };
    ops.change_leverage = [](BrokerClient& client, const std::string& symbol, int leverage) {
        const auto exchange = binance_client(client).get_client();
        if (!exchange)
            throw std::runtime_error("no Binance exchange client");
        exchange->futures_change_leverage(symbol, leverage);
    };
    set_futures_exchange_ops(std::move(ops));
}

namespace module_init {

void exchange_clients()
{
    // Concurrent callers wait for the running installation; if it throws, the flag stays unset and
    // the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] { install_exchange_operations(); });
}

}  // namespace module_init

}  // namespace DuraZavuzovi
