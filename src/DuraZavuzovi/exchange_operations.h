#pragma once
// Start-up wiring of the two exchange clients into the window and the trade
// threads: the Binance and Deriv buy adapters, and what the window asks of a
// Binance session (exchange-information refresh, symbol list, leverage).
namespace DuraZavuzovi {

// Installs them (again, when called again: tests put fakes in between).
void install_exchange_operations();

namespace module_init {
// The start-up step of the window module that installs them, once per
// process (core::load_window_module).
void exchange_clients();
}  // namespace module_init

}  // namespace DuraZavuzovi
