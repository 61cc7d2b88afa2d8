/*
 * Keeps one process-wide atomic flag, clear at start, so threads can flip and read it without a
 * lock of their own.
 */
#include "platform/order_gate.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> g_orders_stopped{false};
}  // namespace

void stop_orders()
{
    g_orders_stopped = true;
}

void allow_orders()
{
    g_orders_stopped = false;
}

bool orders_stopped()
{
    return g_orders_stopped.load();
}

void check_order_gate(WriteKind kind)
{
    if (kind == WriteKind::Order && orders_stopped())
        throw OrdersStopped();
}

}  // namespace platform
