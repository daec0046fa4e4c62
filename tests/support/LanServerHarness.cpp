/*
 * Runs a real LAN server inside the test process and gives tests the client side of its protocol.
 * The constructor starts the server, whose callbacks record ports and client counts for the wait
 * methods to poll. A test then connects a LoopbackClient, upgrades it with the token of the
 * session, and exchanges WebSocket frames through the free functions.
 */
#include "support/LanServerHarness.h"

#include "relay/RoomCrypto.h"
#include "support/TestSupport.h"

#include <QJsonDocument>

namespace TestSupport {

// The token is computed from the session member, so session must be declared before token in the
// class.
LanServerHarness::LanServerHarness(LanServerTimings timings, bool installSession)
    : session(sessionOfRoom('a')), token(tokenOf(session)), stagingDirectory(makeTemporaryFolder()) {
    m_server = std::make_unique<MacLocalServer>(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                                                QStringLiteral("Test Mac"), stagingDirectory, timings);
    // Both callbacks are set before start(), so the first port report cannot be missed.
    m_server->onListeningChange = [this](std::optional<quint16> port) {
        m_portReports.append(port);
        m_port = port;
    };
    m_server->onClientCountChange = [this](qint64 count) { m_clientCounts.append(count); };
    if (installSession)
        m_server->update(session);
    m_server->start(0);
}

LanServerHarness::~LanServerHarness() = default;

RoomSession LanServerHarness::sessionOfRoom(char roomFill) {
    // One letter fills both the room id and the key, so different letters give sessions that
    // differ in both.
    return RoomSession{QString(64, QChar::fromLatin1(roomFill)), QByteArray(32, roomFill)};
}

QString LanServerHarness::tokenOf(const RoomSession& session) {
    return RoomCrypto::lanAuthToken(session.roomID, session.key);
}

bool LanServerHarness::waitForPort() {
    // Counting the reports first means an older one does not end the wait; if no new one comes, a
    // port already known still counts as success.
    const qsizetype reports = m_portReports.size();
    return waitUntil([this, reports] { return m_portReports.size() > reports && m_portReports.last(); }) ||
           (m_port && *m_port != 0);
}

bool LanServerHarness::waitForClientCount(qint64 count) {
    return waitUntil([this, count] { return !m_clientCounts.isEmpty() && m_clientCounts.last() == count; });
}

QByteArray LanServerHarness::upgradeRequest(const QByteArray& extraHeaders) const {
    // The extra headers must each end with CRLF, because the blank line that closes the request
    // follows them directly.
    return QByteArrayLiteral("GET /ws HTTP/1.1\r\n"
                             "Upgrade: websocket\r\n"
                             "Connection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n"
                             "X-Pellaro-Auth: ") +
           token.toLatin1() + "\r\n" + extraHeaders + "\r\n";
}

bool LanServerHarness::upgrade(LoopbackClient& client, const QByteArray& extraHeaders) const {
    if (!client.send(upgradeRequest(extraHeaders)))
        return false;
    // The accept value is derived from the key alone, so the fixed key above allows the whole
    // answer to be compared byte for byte.
    return client.readUntil("\r\n\r\n") ==
           QByteArrayLiteral("HTTP/1.1 101 Switching Protocols\r\n"
                             "Upgrade: websocket\r\n"
                             "Connection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                             "\r\n");
}

std::optional<WebSocketFrame> readFrame(LoopbackClient& client, std::chrono::milliseconds timeout) {
    // Reads in exact steps so that no byte of a following frame is taken from the client.
    QByteArray bytes = client.readExactly(2, timeout);
    if (bytes.size() < 2)
        return std::nullopt;
    const quint8 code = quint8(bytes[1]) & 0x7F;
    // Codes up to 125 are the length itself, 126 announces two more bytes and 127 eight. A payload
    // of 300 has code 126 and bytes 01 2C, and the loop below gives 1 * 256 + 44 = 300.
    const qsizetype extended = code == 127 ? 8 : code == 126 ? 2 : 0;
    bytes += client.readExactly(extended, timeout);
    if (bytes.size() < 2 + extended)
        return std::nullopt;
    quint64 length = code;
    if (extended > 0) {
        length = 0;
        for (qsizetype i = 0; i < extended; ++i)
            length = (length << 8) | quint8(bytes[2 + i]);
    }
    bytes += client.readExactly(qsizetype(length), timeout);
    const WebSocketFrameParse parse = WebSocketFrame::parse(bytes);
    if (parse.status != WebSocketFrameParse::Status::frame)
        return std::nullopt;
    return parse.frame;
}

std::optional<QJsonObject> readJsonFrame(LoopbackClient& client, std::chrono::milliseconds timeout) {
    const std::optional<WebSocketFrame> frame = readFrame(client, timeout);
    // Text that is not a JSON object still returns a value, an empty object; only a missing or
    // non-text frame gives none.
    if (!frame || frame->opcode != WebSocketFrame::text)
        return std::nullopt;
    return QJsonDocument::fromJson(frame->payload).object();
}

bool sendTextFrame(LoopbackClient& client, const QByteArray& text) {
    // The WebSocket protocol requires frames from a client to be masked.
    return client.send(WebSocketFrame::encodeMasked(WebSocketFrame::text, true, text, 0x12345678));
}

QByteArray httpResponse(const char* status, const char* contentType, const QByteArray& body) {
    QByteArray response = QByteArray("HTTP/1.1 ") + status + "\r\n";
    // A null content type leaves the header out.
    if (contentType)
        response += QByteArray("Content-Type: ") + contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) +
                "\r\nCache-Control: private, no-store\r\nConnection: close\r\n\r\n" + body;
    return response;
}

} // namespace TestSupport
