#pragma once
// The one switch that lets orders out of the program. It is shut as soon as
// the program begins to close, and every broker client looks at it at the
// last moment before it writes an order frame or an order request: after any
// reconnect, wait for a send lock or price lookup that came first. So an
// order that was on its way as the close began never reaches the broker.
// Only frames and requests that open a position are held back; closing or
// protecting one already open still goes out.
#include "platform/errors.h"

namespace platform {

// What a frame or request carries.
enum class WriteKind { Request, Order };

// From now on no order goes out (any thread may call it).
void stop_orders();
// Orders go out again.
void allow_orders();
bool orders_stopped();

// Throws OrdersStopped for an order once orders are stopped; a request of any
// other kind passes always. Called right before the write.
void check_order_gate(WriteKind kind);

}  // namespace platform
