#include "platform/PathMonitor.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

PathMonitor::PathMonitor() = default;

PathMonitor::~PathMonitor() {
    cancel();
}

bool PathMonitor::start() {
    if (isRunning())
        return true;
    const int descriptor = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (descriptor < 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        ::close(descriptor);
        return false;
    }
    m_descriptor = descriptor;
    m_errorString.clear();
    m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { readMessages(); });
    return true;
}

void PathMonitor::cancel() {
    m_notifier.reset();
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

void PathMonitor::readMessages() {
    // Large enough for a full batch of routing messages; what a read cuts off is never looked at.
    std::array<char, 32 * 1024> buffer;
    bool changed = false;
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t count = ::recvfrom(m_descriptor, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // The kernel dropped messages for us (ENOBUFS), so something may have changed unseen; what
            // is still queued belongs to the same report. Any other failure is reported the same way,
            // and reading it has cleared it.
            changed = true;
            if (errno == ENOBUFS)
                continue;
            break;
        }
        // Only the kernel speaks for the network; a message another process addressed to us is not a
        // change.
        if (sender.nl_pid == 0)
            changed = true;
    }
    if (changed && onPathUpdate) {
        // The handler may cancel or destroy this monitor; nothing here is touched after it.
        const auto handler = onPathUpdate;
        handler();
    }
}
