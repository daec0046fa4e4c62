#pragma once

#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

// Tells its owner that the network may have changed: a link came or went, an IPv4 address or an IPv4
// route was added or removed. It listens to the kernel's routing messages (rtnetlink), which needs no
// privileges and follows the process's network namespace. The messages are not read for what they
// say: each one only means "look again", and a burst that arrives together is one report. Runs on
// the thread that starts it, from that thread's event loop.
class PathMonitor final {
public:
    PathMonitor();
    ~PathMonitor();
    PathMonitor(const PathMonitor&) = delete;
    PathMonitor& operator=(const PathMonitor&) = delete;

    // Called once per batch of kernel messages, also when the kernel had to drop some (its buffer ran
    // over), since the lost ones may have been changes.
    std::function<void()> onPathUpdate;

    // Opens the routing socket and starts watching. Returns false, with the reason in errorString(),
    // when the socket cannot be opened; the monitor then stays stopped. Starting a running monitor
    // changes nothing.
    bool start();
    // Stops watching and closes the socket; no report comes after it returns.
    void cancel();
    bool isRunning() const { return m_descriptor >= 0; }
    QString errorString() const { return m_errorString; }

private:
    void readMessages();

    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QString m_errorString;
};
