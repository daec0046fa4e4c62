#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <memory>

class QSslServer;
class QSslSocket;

namespace TestSupport {

// A small HTTPS/1.1 server on 127.0.0.1 for tests of our HTTP clients. Its certificate is made
// afresh (by Python's cryptography package) for the IP address 127.0.0.1 and added to the default
// TLS configuration of this process, so our clients trust it the way they would trust a real one.
// Every request gets the one response currently set.
class LoopbackHttpsServer final {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        enum class Delivery {
            answer,
            closeWithoutAnswer, // as a broken network would
            neverAnswer,        // keeps the connection open and silent
        };
        Delivery delivery = Delivery::answer;
    };

    LoopbackHttpsServer();
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    bool isListening() const;
    // https://127.0.0.1:<port>
    QUrl baseURL() const;

    void setResponse(Response response) { m_response = std::move(response); }
    // The request lines received so far ("GET /path HTTP/1.1").
    const QList<QByteArray>& requests() const { return m_requests; }

private:
    void serve(QSslSocket* socket);

    std::unique_ptr<QSslServer> m_server;
    Response m_response;
    QList<QByteArray> m_requests;
};

} // namespace TestSupport
