/*
 * Turns each outbound frame struct into the JSON object that represents it. Every object carries a
 * "type" taken from RelayFrameTypes, which tells the receiver how to read the other keys. The
 * conversions only read their own fields and share nothing but constant key names, so they can run
 * in any order.
 */
#include "lan/OutboundFrames.h"

#include "relay/RelayFrameTypes.h"

#include <QJsonArray>

namespace {

const QString typeKey = QStringLiteral("type");
const QString idKey = QStringLiteral("id");
const QString revisionKey = QStringLiteral("revision");

// Ack, delete and delete-ack differ only in `type`, so a key added here reaches all three.
QJsonObject idAndRevision(QLatin1StringView type, const QString& id, qint64 revision) {
    return QJsonObject{{typeKey, QString(type)}, {idKey, id}, {revisionKey, revision}};
}

} // namespace

QJsonObject OutboundHistoryFrame::toJsonObject() const {
    QJsonArray list;
    for (const WireMessage& message : messages)
        list.append(message.toJsonObject());
    QJsonObject object{{typeKey, QString(RelayFrameTypes::history)},
                       {QStringLiteral("reset"), reset},
                       {QStringLiteral("complete"), complete},
                       {QStringLiteral("messages"), list},
                       {QStringLiteral("deletedIds"), QJsonArray::fromStringList(deletedIds)}};
    // Tests presence, not value: a cursor of 0 is still written, while an unset one leaves the key
    // out rather than sending null.
    if (cursor)
        object.insert(QStringLiteral("cursor"), *cursor);
    return object;
}

QJsonObject OutboundMessageFrame::toJsonObject() const {
    return QJsonObject{{typeKey, QString(RelayFrameTypes::msg)},
                       {QStringLiteral("message"), message.toJsonObject()}};
}

QJsonObject OutboundPresenceFrame::toJsonObject() const {
    return QJsonObject{{typeKey, QString(RelayFrameTypes::presence)}, {QStringLiteral("count"), count}};
}

QJsonObject OutboundAckFrame::toJsonObject() const {
    return idAndRevision(RelayFrameTypes::ack, id, revision);
}

QJsonObject OutboundDeleteFrame::toJsonObject() const {
    return idAndRevision(RelayFrameTypes::deleteMessage, id, revision);
}

QJsonObject OutboundDeleteAckFrame::toJsonObject() const {
    return idAndRevision(RelayFrameTypes::deleteAck, id, revision);
}

// "message" is a plain string here, but an object in a msg frame.
QJsonObject OutboundErrorFrame::toJsonObject() const {
    return QJsonObject{{typeKey, QString(RelayFrameTypes::error)}, {QStringLiteral("message"), message}};
}
