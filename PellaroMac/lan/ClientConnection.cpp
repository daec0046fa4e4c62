/*
 * Drives one client socket from its first bytes to its close. Received data collects in one
 * buffer, which a loop consumes according to the current mode: a request head first, then an
 * upload body or WebSocket frames. A plain answer ends the connection once it is sent, while an
 * upgrade keeps it open for messages in both directions. The server authorises requests, supplies
 * content and takes the socket over at the close. start() must run first, as it connects the
 * socket's callbacks.
 */
#include "lan/ClientConnection.h"

#include "lan/HttpRequestHead.h"
#include "lan/LanHttp.h"
#include "lan/MacLocalServer.h"
#include "platform/TcpConnection.h"
#include "relay/WireJson.h"

#include <QtEndian>
#include <algorithm>

namespace {

constexpr quint16 normalCloseCode = 1000;
constexpr quint16 messageTooBigCloseCode = 1009;

// Whether the request says a body follows its head. Bodies are read only by uploads; every other
// answer leaves them unread, and the close then lingers so the kernel does not reset the peer.
bool declaresBody(const HttpRequestHead& head) {
    if (head.headers.contains(QStringLiteral("transfer-encoding")))
        return true;
    const std::optional<QString> length = head.header(QStringLiteral("content-length"));
    if (!length)
        return false;
    // The value is judged by its digits and not converted, so no length can overflow. "0", "+0"
    // and "000" mean no body; "5", an empty value or one that is not a number counts as a body.
    QStringView digits = QStringView(*length);
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.mid(1);
    return !(!digits.isEmpty() &&
             std::all_of(digits.begin(), digits.end(), [](QChar c) { return c == u'0'; }));
}

} // namespace

ClientConnection::ClientConnection(MacLocalServer* server, quint64 id, std::unique_ptr<TcpConnection> socket)
    : m_server(server), m_id(id), m_socket(std::move(socket)) {
    m_headTimer.setSingleShot(true);
    m_headTimer.setInterval(m_server->m_timings.headTimeout);
    // The timers are members, so these callbacks cannot outlive the connection they capture.
    QObject::connect(&m_headTimer, &QTimer::timeout, [this] {
        if (m_mode == Mode::readingHeaders)
            respond(LanHttp::requestTimeout, LanHttp::textPlain, {});
    });
    m_bodyTimer.setSingleShot(true);
    m_bodyTimer.setInterval(m_server->m_timings.stall);
    // A stalled body ends the connection without an answer.
    QObject::connect(&m_bodyTimer, &QTimer::timeout, [this] { close(); });
}

ClientConnection::~ClientConnection() = default;

void ClientConnection::start() {
    m_socket->onReceive = [this](QByteArray data, bool endOfStream) {
        receive(std::move(data), endOfStream);
    };
    m_socket->onSendStalled = [this] { close(); };
    m_headTimer.start();
}

void ClientConnection::receive(QByteArray data, bool endOfStream) {
    // Data is handled before the end of stream, so a request that arrives together with the
    // half-close is still answered. Bytes that come while a lookup is pending or after the final
    // answer has begun are dropped.
    if (!data.isEmpty() && m_mode != Mode::closed && m_mode != Mode::awaitingProvider) {
        m_buffer.append(data);
        processBuffer();
    }
    if (!endOfStream || m_closed)
        return;
    // End of stream is a half-close: an answer being looked up or written still goes out.
    if (m_mode == Mode::awaitingProvider || m_mode == Mode::closed)
        return;
    close();
}

void ClientConnection::processBuffer() {
    bool goOn = true;
    while (goOn) {
        switch (m_mode) {
        case Mode::readingHeaders: {
            // Searching resumes where the last read left off instead of rescanning the whole head.
            // The result is an index into the whole buffer, not relative to m_offset.
            const qsizetype end =
                HttpRequestHead::findTerminator(m_buffer, std::max(m_headScanFrom, m_offset));
            if (end < 0) {
                if (bufferedBytes() > MacLocalServer::maximumHeadSize) {
                    respond(LanHttp::headerFieldsTooLarge, LanHttp::textPlain, {});
                    goOn = false;
                    break;
                }
                // The terminator may be split between two reads, so its length less one byte is
                // searched again next time.
                m_headScanFrom =
                    std::max(m_offset, m_buffer.size() - (HttpRequestHead::terminator.size() - 1));
                goOn = false;
                break;
            }
            // The block is a view into m_buffer, which must stay unchanged until handleRequest()
            // returns. That is why only the offset moves here and compactBuffer() waits until the
            // loop is over.
            const QByteArrayView block = QByteArrayView(m_buffer).sliced(m_offset, end - m_offset);
            m_offset = end + HttpRequestHead::terminator.size();
            handleRequest(block);
            // Bytes behind the head may already be body or frames, and no further read need come
            // to trigger them, so the loop runs once more in those modes.
            goOn = m_mode == Mode::webSocket || m_mode == Mode::readingBody;
            break;
        }
        case Mode::readingBody:
            writeBody();
            goOn = false;
            break;
        case Mode::webSocket:
            while (parseWebSocketFrame()) {
            }
            goOn = false;
            break;
        case Mode::awaitingProvider:
        case Mode::closed:
            goOn = false;
            break;
        }
    }
    compactBuffer();
}

void ClientConnection::compactBuffer() {
    if (m_offset == 0)
        return;
    m_buffer.remove(0, m_offset);
    // The scan start moves with the bytes: with 100 removed, 127 becomes 27, while 40 becomes 0.
    m_headScanFrom = std::max<qsizetype>(0, m_headScanFrom - m_offset);
    m_offset = 0;
}

void ClientConnection::handleRequest(QByteArrayView block) {
    m_headTimer.stop();
    const std::optional<HttpRequestHead> head = HttpRequestHead::parse(block);
    if (!head) {
        respond(LanHttp::badRequest, LanHttp::textPlain, {});
        return;
    }
    // Set only after a successful parse: a rejected head leaves it false, which makes the close
    // linger.
    m_headRead = true;
    m_hostHeader = head->host();
    m_requestHasBody = declaresBody(*head);

    // Authorisation comes before routing, so the health path and unknown paths need it as well.
    switch (m_server->authorize(head->headers, head->query)) {
    case MacLocalServer::Authorization::notConfigured:
        respond(LanHttp::serviceUnavailable, LanHttp::textPlain, LanHttp::bytes(LanHttp::notConfiguredBody));
        return;
    case MacLocalServer::Authorization::unauthorized:
        respond(LanHttp::unauthorized, LanHttp::textPlain, LanHttp::bytes(LanHttp::unauthorizedBody));
        return;
    case MacLocalServer::Authorization::authorized:
        break;
    }
    route(*head);
}

void ClientConnection::route(const HttpRequestHead& head) {
    const bool isGet = head.method == u"GET";
    const bool isPut = head.method == u"PUT";
    // A request for this path without the upgrade header or the key is not refused here but tried
    // against the routes below.
    if (isGet && head.path == LanHttp::webSocketPath &&
        head.header(QStringLiteral("upgrade")).value_or(QString()).toLower() == u"websocket" &&
        head.headers.contains(QStringLiteral("sec-websocket-key"))) {
        upgrade(head);
        return;
    }
    if (isGet && head.path == LanHttp::healthPath) {
        respond(LanHttp::ok, LanHttp::applicationJson, m_server->healthBody());
        return;
    }
    if ((isGet || isPut) && head.path.startsWith(LanHttp::filesPathPrefix)) {
        const QString key = head.path.mid(LanHttp::filesPathPrefix.size());
        if (isGet) {
            m_server->serveFile(key, this);
            return;
        }
        beginUpload(key, head.headers);
        return;
    }
    respond(LanHttp::notFound, LanHttp::textPlain, LanHttp::bytes(LanHttp::notFoundBody));
}

void ClientConnection::upgrade(const HttpRequestHead& head) {
    const QString accept =
        MacLocalServer::webSocketAccept(head.headers.value(QStringLiteral("sec-websocket-key")));
    // The mode changes first, because the frame senders drop whatever they get outside
    // Mode::webSocket.
    m_mode = Mode::webSocket;
    // From here on, bytes behind the head are frames and no longer an unread body.
    m_requestHasBody = false;
    m_server->registerWebSocket(this);
    m_server->notifyClientCount();
    m_socket->send(QByteArrayLiteral("HTTP/1.1 101 Switching Protocols\r\n"
                                     "Upgrade: websocket\r\n"
                                     "Connection: Upgrade\r\n"
                                     "Sec-WebSocket-Accept: ") +
                   accept.toLatin1() + QByteArrayLiteral("\r\n\r\n"));
}

// Handles at most one frame and returns whether to try for another. With two whole frames and part
// of a third in the buffer, the third call returns false and the part stays for the next read.
bool ClientConnection::parseWebSocketFrame() {
    if (m_mode != Mode::webSocket)
        return false;
    WebSocketFrameParse parse = WebSocketFrame::parse(QByteArrayView(m_buffer).sliced(m_offset));
    switch (parse.status) {
    case WebSocketFrameParse::Status::incomplete:
        return false;
    case WebSocketFrameParse::Status::tooBig:
        close(messageTooBigCloseCode);
        return false;
    case WebSocketFrameParse::Status::frame:
        break;
    }
    m_offset += parse.consumed;
    WebSocketMessageAssembler::Action action = m_assembler.accept(std::move(parse.frame));
    switch (action.kind) {
    case WebSocketMessageAssembler::Action::Kind::none:
        break;
    case WebSocketMessageAssembler::Action::Kind::deliverText:
        m_server->handleWebSocketText(action.text, this);
        break;
    case WebSocketMessageAssembler::Action::Kind::sendPong:
        sendFrame(WebSocketFrame::pong, action.payload);
        break;
    case WebSocketMessageAssembler::Action::Kind::close:
        close(normalCloseCode);
        return false;
    case WebSocketMessageAssembler::Action::Kind::tooBig:
        close(messageTooBigCloseCode);
        return false;
    }
    // Handling the message may have closed the connection, so the mode is checked again before the
    // next frame.
    return m_mode == Mode::webSocket;
}

void ClientConnection::respond(QLatin1StringView status, std::optional<QLatin1StringView> contentType,
                               QByteArray body) {
    if (m_closed)
        return;
    QByteArray response = QByteArrayLiteral("HTTP/1.1 ") + QByteArray(status.data(), status.size()) + "\r\n";
    if (contentType)
        response += QByteArrayLiteral("Content-Type: ") +
                    QByteArray(contentType->data(), contentType->size()) + "\r\n";
    response += QByteArrayLiteral("Content-Length: ") + QByteArray::number(body.size()) +
                QByteArrayLiteral("\r\n"
                                  "Cache-Control: private, no-store\r\n"
                                  "Connection: close\r\n"
                                  "\r\n");
    response += body;
    // Must come before the send: it stops further reading and works out the lingering while the
    // unread bytes are still in the buffer.
    beginFinalAnswer();
    MacLocalServer* server = m_server;
    const quint64 id = m_id;
    // The callback keeps the id, not this, since the connection may be gone when the send
    // finishes. It closes whether or not the send succeeded.
    m_socket->sendFinal(std::move(response), [server, id](bool) {
        if (ClientConnection* connection = server->findConnection(id))
            connection->close();
    });
}

void ClientConnection::beginFinalAnswer() {
    // Bytes the answer leaves unread: an unparsed or rejected head, a body nobody reads, or
    // anything that arrived behind the request.
    m_lingerOnClose = m_requestHasBody || bufferedBytes() > 0 || !m_headRead;
    // This mode only ends reading. m_closed stays false until close() gives up the socket, so the
    // answer can still be written.
    m_mode = Mode::closed;
    m_headTimer.stop();
    m_bodyTimer.stop();
}

void ClientConnection::close() {
    if (m_closed)
        return;
    // Set before anything else, so a nested call made during the steps below returns at once.
    m_closed = true;
    abandonUpload();
    m_mode = Mode::closed;
    m_headTimer.stop();
    // Both callbacks capture this, so they are cleared before the socket passes to the server.
    // Afterwards m_socket is null.
    m_socket->onReceive = nullptr;
    m_socket->onSendStalled = nullptr;
    m_server->connectionClosed(m_id, std::move(m_socket), m_lingerOnClose);
}

void ClientConnection::close(quint16 code) {
    if (m_mode == Mode::closed)
        return;
    if (m_mode == Mode::webSocket) {
        // The code travels as two big-endian bytes: 1000 is 03 E8 and 1009 is 03 F1. The frame has
        // to go out before close(), which ends the mode and gives the socket away.
        QByteArray payload(2, Qt::Uninitialized);
        qToBigEndian(code, payload.data());
        sendFrame(WebSocketFrame::close, payload);
        // The client answers with its own close frame; reading it keeps the kernel from resetting
        // the connection before the client has read ours.
        m_lingerOnClose = true;
    }
    close();
}

void ClientConnection::sendFrame(quint8 opcode, QByteArrayView payload) {
    if (m_mode != Mode::webSocket)
        return;
    // Control frames never wait behind a history.
    if (opcode == WebSocketFrame::text)
        sendEncodedFrame(WebSocketFrame::encode(opcode, payload));
    else
        m_socket->send(WebSocketFrame::encode(opcode, payload));
}

void ClientConnection::sendEncodedFrame(const QByteArray& frame) {
    if (m_mode != Mode::webSocket)
        return;
    // While a history is being sent, live text frames queue here in order, so they reach the
    // client after it.
    if (m_joinsInProgress > 0) {
        m_heldFrames.append(frame);
        return;
    }
    m_socket->send(frame);
}

void ClientConnection::holdFramesForHistory() {
    // A counter and not a flag, because joins can overlap: with two in progress, the first release
    // only lowers it to 1 and the second sends the held frames.
    ++m_joinsInProgress;
}

void ClientConnection::sendHistoryFrame(const QByteArray& json) {
    // Goes straight to the socket; through sendEncodedFrame() the history would be held back by
    // its own join.
    if (m_mode == Mode::webSocket)
        m_socket->send(WebSocketFrame::encode(WebSocketFrame::text, json));
}

void ClientConnection::releaseHeldFrames() {
    // The zero test comes first, so a release without a matching hold changes nothing.
    if (m_joinsInProgress == 0 || --m_joinsInProgress > 0)
        return;
    // The list is emptied before sending, so a frame held again meanwhile does not alter the one
    // being walked. Should the connection close midway, the remaining frames are dropped by the
    // mode check.
    for (const QByteArray& frame : std::exchange(m_heldFrames, {}))
        sendEncodedFrame(frame);
}

QHostAddress ClientConnection::localAddress() const {
    // The socket is gone after close(), so a late caller gets a null address, and port 0 below.
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

quint16 ClientConnection::localPort() const {
    return m_socket ? m_socket->localPort() : 0;
}

void ClientConnection::sendText(const QString& text) {
    sendFrame(WebSocketFrame::text, text.toUtf8());
}

void ClientConnection::sendJSON(const QJsonObject& frame) {
    // As a text frame this also waits while a history is being sent.
    sendFrame(WebSocketFrame::text, WireJson::compact(frame));
}
