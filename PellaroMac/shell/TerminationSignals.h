#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread, so that the system's request to
// end runs the same orderly termination as Quit. The handler only writes the signal's number into a
// pipe; the event loop reads it. One instance per process; the default handling comes back when it goes.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or a handler could not be installed; the signals then end the process as usual.
    bool isInstalled() const { return m_notifier != nullptr; }

    // Told of each signal, in a turn of the event loop.
    std::function<void(int signalNumber)> onSignal;

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};
