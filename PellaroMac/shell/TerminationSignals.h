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

    // Until the event loop turns, nothing could run an orderly termination: from this call on, the
    // three signals end the process at once with status 0, removing the lock file given to
    // releaseOnEarlyExit(). A start-up stuck on a keyring prompt or a vanished session can then
    // still be stopped. The first turn of the event loop after an instance exists hands the signals
    // to the instance.
    static void exitAtOnceUntilTheLoopRuns();
    static void releaseOnEarlyExit(const QByteArray& lockFilePath);

    // False when the pipe or a handler could not be installed; the signals then end the process as usual.
    bool isInstalled() const { return m_notifier != nullptr; }

    // Told of each signal, in a turn of the event loop.
    std::function<void(int signalNumber)> onSignal;

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};
