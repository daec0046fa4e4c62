#pragma once

#include "relay/RoomCrypto.h"
#include "relay/RoomSession.h"
#include "relay/WireMessage.h"
#include "support/LanServerHarness.h"
#include "support/LoopbackClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <gtest/gtest.h>
#include <optional>

// A phone on the same network: the raw client steps, each blocking, so a test runs them through
// whileServing while the coordinator answers on the main thread.
class LanPhone final {
public:
    LanPhone(quint16 port, const RoomSession& session)
        : m_port(port), m_token(RoomCrypto::lanAuthToken(session.roomID, session.key)), m_client(port) {}

    bool upgrade() {
        m_client.send(QByteArrayLiteral("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                        "Sec-WebSocket-Version: 13\r\nX-Pellaro-Auth: ") +
                      m_token.toLatin1() + "\r\n\r\n");
        return m_client.readUntil("\r\n\r\n").startsWith("HTTP/1.1 101 ");
    }

    void send(const QJsonObject& frame) {
        TestSupport::sendTextFrame(m_client, QJsonDocument(frame).toJson(QJsonDocument::Compact));
    }

    std::optional<QJsonObject> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return TestSupport::readJsonFrame(m_client, timeout);
    }

    // The next frame of a type, skipping the others (presence and the like).
    std::optional<QJsonObject> nextOfType(const QString& type,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (std::optional<QJsonObject> frame = next(timeout); frame; frame = next(timeout)) {
            if (frame->value(QStringLiteral("type")).toString() == type)
                return frame;
        }
        return std::nullopt;
    }

    // Joins and collects the whole history.
    QList<WireMessage> join() {
        send({{QStringLiteral("type"), QStringLiteral("join")}});
        QList<WireMessage> messages;
        while (const std::optional<QJsonObject> frame = nextOfType(QStringLiteral("history"))) {
            for (const QJsonValue& entry : frame->value(QStringLiteral("messages")).toArray())
                messages.append(WireMessage::fromJsonObject(entry.toObject()).value());
            if (frame->value(QStringLiteral("complete")).toBool())
                break;
        }
        return messages;
    }

    // Status line and body of a GET of a file key.
    QPair<QByteArray, QByteArray> get(const QString& key) const {
        const QByteArray answer = TestSupport::exchange(
            m_port, "GET /api/files/" + key.toUtf8() + " HTTP/1.1\r\nX-Pellaro-Auth: " + m_token.toLatin1() +
                        "\r\nConnection: close\r\n\r\n");
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        return {answer.left(answer.indexOf("\r\n")), headEnd < 0 ? QByteArray() : answer.mid(headEnd + 4)};
    }

    // Asks for an upload slot and puts the bytes there; the slot's key.
    QString upload(const QByteArray& bytes) {
        send({{QStringLiteral("type"), QStringLiteral("file-init")},
              {QStringLiteral("reqId"), QStringLiteral("u")}});
        const QString key =
            nextOfType(QStringLiteral("file-init-ok"))->value(QStringLiteral("key")).toString();
        const QByteArray answer = TestSupport::exchange(
            m_port, "PUT /api/files/" + key.toUtf8() + " HTTP/1.1\r\nX-Pellaro-Auth: " + m_token.toLatin1() +
                        "\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 2")) << answer.left(80).constData();
        return key;
    }

    void sendMessage(const WireMessage& message) {
        QJsonObject frame = message.toJsonObject();
        frame.insert(QStringLiteral("type"), QStringLiteral("msg"));
        send(frame);
        // The server acknowledges every message it accepts.
        nextOfType(QStringLiteral("ack"));
    }

    void sendDelete(const QString& id) {
        send({{QStringLiteral("type"), QStringLiteral("delete")}, {QStringLiteral("id"), id}});
    }

private:
    quint16 m_port;
    QString m_token;
    TestSupport::LoopbackClient m_client;
};
