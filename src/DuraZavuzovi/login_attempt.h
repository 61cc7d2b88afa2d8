#pragma once
// One broker login attempt, as the login dialog sees it: started with the two
// credential texts, it reports its own outcome exactly once. The broker login
// worker implements it for the program; tests use a fake.
#include <QObject>
#include <QString>

#include <functional>

namespace DuraZavuzovi {

class LoginAttempt : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts the attempt and returns at once (the work runs elsewhere).
    virtual void start(const QString& email, const QString& password) = 0;
    // The dialog no longer waits for this attempt: the trader closed the
    // dialog, the attempt timed out, or its failure has been shown. Releases
    // what the attempt holds (a Quotex client left open, for instance). Does
    // not have to stop work in flight.
    virtual void close() {}

Q_SIGNALS:
    // Exactly once per start, delivered on the GUI thread (a queued
    // connection does that when it is emitted on a worker thread): ok with
    // "Login OK", or false with the reason to show the trader.
    void finished(bool ok, const QString& reason);
};

// Makes a new, not yet started attempt owned by parent (the dialog). An
// attempt may be deleted while its work still runs; an implementation that
// runs a thread must then neither block nor destroy the running thread (it
// lets the thread finish and delete itself).
using LoginAttemptFactory = std::function<LoginAttempt*(QObject* parent)>;

}  // namespace DuraZavuzovi
