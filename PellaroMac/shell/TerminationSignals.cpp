#include "shell/TerminationSignals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop; -1 while no instance exists.
volatile sig_atomic_t writeDescriptor = -1;
int readDescriptor = -1;

extern "C" void forwardSignal(int signalNumber) {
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

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (readDescriptor >= 0)
        return;
    int descriptors[2];
    if (::pipe2(descriptors, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readDescriptor = descriptors[0];
    writeDescriptor = descriptors[1];

    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            restoreDefaults();
            ::close(descriptors[0]);
            ::close(descriptors[1]);
            readDescriptor = -1;
            writeDescriptor = -1;
            return;
        }
    }
    m_notifier = new QSocketNotifier(readDescriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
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
