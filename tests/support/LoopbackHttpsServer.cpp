/*
 * Makes a self-signed certificate with a Python script, trusts it process-wide and answers HTTPS
 * requests through Qt signals. The constructor connects new connections to serve(), which collects
 * each request's header and replies with the response set at that moment. All of this runs in the
 * event loop of the thread that made the server, so that loop must turn while a client waits. The
 * server listens only once the certificate is ready, so isListening() also tells whether the setup
 * worked.
 */
#include "support/LoopbackHttpsServer.h"

#include "support/TestSupport.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>

namespace TestSupport {

namespace {

const char* const certificateScript = R"(
import datetime, ipaddress, sys
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
now = datetime.datetime.now(datetime.timezone.utc)
certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
    .public_key(key.public_key()).serial_number(x509.random_serial_number())
    .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=2))
    .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
    .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
    .sign(key, hashes.SHA256()))
sys.stdout.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
    serialization.NoEncryption()).decode())
sys.stdout.write(certificate.public_bytes(serialization.Encoding.PEM).decode())
)";

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

LoopbackHttpsServer::LoopbackHttpsServer() : m_server(std::make_unique<QSslServer>()) {
    const ProcessResult made = runPython(QString::fromUtf8(certificateScript));
    if (made.exitCode != 0)
        return;
    const QSslKey key(made.standardOutput, QSsl::Ec);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(made.standardOutput);
    // Returning before listen() leaves isListening() false.
    if (key.isNull() || certificates.isEmpty())
        return;

    // This must happen before a client takes its copy of the default configuration. The added root
    // stays there after this server is gone.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(certificates.first());
    QSslConfiguration::setDefaultConfiguration(trusted);

    QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
    serving.setLocalCertificate(certificates.first());
    serving.setPrivateKey(key);
    // The server asks its clients for no certificate.
    serving.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(serving);
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (m_server->hasPendingConnections())
            serve(static_cast<QSslSocket*>(m_server->nextPendingConnection()));
    });
    // Port 0 lets the system choose a free port, which baseURL() reads back.
    m_server->listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpsServer::~LoopbackHttpsServer() = default;

bool LoopbackHttpsServer::isListening() const {
    return m_server->isListening();
}

QUrl LoopbackHttpsServer::baseURL() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort()));
}

void LoopbackHttpsServer::serve(QSslSocket* socket) {
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // The buffer is shared with the handler below and lives as long as that connection, since a
    // request may arrive in pieces.
    auto request = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
        *request += socket->readAll();
        const qsizetype end = request->indexOf("\r\n\r\n");
        // A first piece such as "GET /a HTTP/1.1\r\nHost" has no blank line yet, so the handler
        // waits for more.
        if (end < 0)
            return;
        // Recorded before the delivery is chosen, so requests that get no answer show up in
        // requests() too.
        m_requests.append(request->left(request->indexOf("\r\n")));
        if (m_response.delivery == Response::Delivery::neverAnswer)
            return;
        if (m_response.delivery == Response::Delivery::closeWithoutAnswer) {
            socket->disconnectFromHost();
            return;
        }
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' +
                            reasonPhrase(m_response.status) +
                            "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                            QByteArray::number(m_response.body.size()) + "\r\n\r\n" + m_response.body;
        socket->write(answer);
        // Qt closes the socket only after the written answer has gone out.
        socket->disconnectFromHost();
    });
}

} // namespace TestSupport
