#include "shell/TerminationSignals.h"

#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop; -1 while no instance exists.
volatile sig_atomic_t writeDescriptor = -1;
int readDescriptor = -1;
// Set until the event loop has turned once with an instance in place.
volatile sig_atomic_t exitAtOnce = 0;
// The lock file an early exit removes; written before the handler can need it, never after.
char lockFile[4096] = {};

extern "C" void forwardSignal(int signalNumber) {
    if (exitAtOnce) {
        if (lockFile[0] != '\0')
            ::unlink(lockFile);
        ::_exit(0);
    }
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    if (writeDescriptor >= 0) {
        // A full pipe already holds a signal the loop has yet to read; dropping this one loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(writeDescriptor, &byte, 1);
    }
    errno = savedErrno;
}

void restoreDefaults() {
    for (const int signalNumber : handledSignals)
        std::signal(signalNumber, SIG_DFL);
}

bool installHandler() {
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return false;
    }
    return true;
}

} // namespace

void TerminationSignals::exitAtOnceUntilTheLoopRuns() {
    exitAtOnce = 1;
    if (!installHandler())
        restoreDefaults();
}

void TerminationSignals::releaseOnEarlyExit(const QByteArray& lockFilePath) {
    if (lockFilePath.size() >= qsizetype(sizeof(lockFile)))
        return;
    // Blocked while the name is written, so the handler never reads half of it.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (const int signalNumber : handledSignals)
        sigaddset(&blocked, signalNumber);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    std::memcpy(lockFile, lockFilePath.constData(), size_t(lockFilePath.size()));
    lockFile[lockFilePath.size()] = '\0';
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (readDescriptor >= 0)
        return;
    int descriptors[2];
    if (::pipe2(descriptors, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readDescriptor = descriptors[0];
    writeDescriptor = descriptors[1];

    if (!installHandler()) {
        restoreDefaults();
        ::close(descriptors[0]);
        ::close(descriptors[1]);
        readDescriptor = -1;
        writeDescriptor = -1;
        return;
    }
    m_notifier = new QSocketNotifier(readDescriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    // From the first turn of the loop on, a signal runs the orderly termination instead.
    QTimer::singleShot(0, this, [] { exitAtOnce = 0; });
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier)
        return;
    restoreDefaults();
    const int writing = writeDescriptor;
    writeDescriptor = -1;
    ::close(writing);
    ::close(readDescriptor);
    readDescriptor = -1;
}

void TerminationSignals::drain() {
    unsigned char byte = 0;
    while (::read(readDescriptor, &byte, 1) == 1) {
        if (onSignal)
            onSignal(byte);
    }
}
