#pragma once

#include <QTcpServer>
#include <functional>

// The LAN server's listening socket. Accepted descriptors go to the server as they are, so they
// can be carried by TcpConnection rather than QTcpSocket.
class LanListener final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

    // Owns the descriptor it is given.
    std::function<void(qintptr descriptor)> onAccept;

protected:
    void incomingConnection(qintptr descriptor) override;
};
