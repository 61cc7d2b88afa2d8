#pragma once
// Typed errors whose what() still carries the phrases the error-recording
// wrapper sorts by.
#include <stdexcept>
#include <string>

namespace platform {

// A network failure (connection refused, reset, time-out, DNS): passed over
// silently by the error-recording wrapper.
struct NetworkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The browser and its driver do not match: the trader is asked to update Chrome.
struct BrowserVersionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown by a broker client's order call when the order surely never left
// this program (no open link, the frame not handed to the socket): the trade
// is recorded as not placed. Any other failure of an order call may come
// after the order went out.
struct OrderNotSent : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown instead of writing an order once orders are stopped (the program
// has begun to close, platform/order_gate.h): the order never left, and the
// trade is recorded as interrupted.
struct OrdersStopped : OrderNotSent {
    OrdersStopped() : OrderNotSent("orders are stopped: the program is closing") {}
};

// Thrown by check_exit to end a stoppable thread; what() is "Close Thread".
struct ThreadClosed : std::runtime_error {
    ThreadClosed() : std::runtime_error("Close Thread") {}
};

}  // namespace platform
