#pragma once
// Ends the program on SIGTERM or SIGINT the way closing its window does: the
// quit action runs on the application object's thread, so the event loop ends
// normally and the exit hooks run (the browser and its driver quit). The
// signal handler itself only writes a byte to a socket pair, all a handler
// may safely do; a socket notifier on the application's thread reads it.
// Each handler is removed by its first signal, so a second SIGTERM or SIGINT
// ends the program at once should the orderly quit hang. A signal that was
// ignored when the program started (nohup, a background job) stays ignored.
#include <functional>

namespace platform::quit_signals {

// Installs the handlers once the application object exists; `quit` runs on
// its thread for each signal (empty: QCoreApplication::quit). A later call
// replaces the action and installs the handlers again. False without an
// application object or when the socket pair cannot be made.
bool install(std::function<void()> quit = {});

}  // namespace platform::quit_signals
