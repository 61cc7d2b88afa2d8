#pragma once
// The trade list the robot hands its rows to, as a Qt signal, so tests can
// watch the rows with QSignalSpy.
#include <QObject>
#include <QString>

namespace test_support {

class TradeListSignal : public QObject {
    Q_OBJECT
public:
    // Makes row() the shared state's sent_tableWidget_signal. The object must
    // outlive that: the test's reset of the shared state removes it.
    void install();
Q_SIGNALS:
    void row(const QString& order_id, const QString& pair, const QString& signal, const QString& order_date,
             const QString& expiry, double result);
};

}  // namespace test_support
