/*
 * Passes every row handed to the shared state's callback on as a row() signal, its six values
 * unchanged.
 */
#include "support/trade_list_signal.h"

#include "global_value.h"

namespace test_support {

void TradeListSignal::install()
{
    global_value::state().sent_tableWidget_signal.set(
        [this](const QString& a, const QString& b, const QString& c, const QString& d, const QString& e, double f) {
            Q_EMIT row(a, b, c, d, e, f);
        });
}

}  // namespace test_support
