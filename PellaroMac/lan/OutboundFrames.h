#pragma once

#include "relay/WireMessage.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The JSON frames the LAN server sends its clients, in the relay's vocabulary. Each is one text
// frame; "file-init-ok" and "file-url-ok" are the relay's own FileInitResponse and FileURLResponse.

// One piece of a join's history: `reset` on the first piece only, `complete` and `cursor` on the
// last only.
struct OutboundHistoryFrame {
    bool reset = false;
    bool complete = false;
    QList<WireMessage> messages;
    // Always empty on the LAN.
    QStringList deletedIds;
    std::optional<qint64> cursor;

    bool operator==(const OutboundHistoryFrame&) const = default;
    QJsonObject toJsonObject() const;
};

struct OutboundMessageFrame {
    WireMessage message;

    bool operator==(const OutboundMessageFrame&) const = default;
    QJsonObject toJsonObject() const;
};

// The clients connected, plus this computer.
struct OutboundPresenceFrame {
    qint64 count = 0;

    bool operator==(const OutboundPresenceFrame&) const = default;
    QJsonObject toJsonObject() const;
};

struct OutboundAckFrame {
    QString id;
    qint64 revision = 0;

    bool operator==(const OutboundAckFrame&) const = default;
    QJsonObject toJsonObject() const;
};

struct OutboundDeleteFrame {
    QString id;
    qint64 revision = 0;

    bool operator==(const OutboundDeleteFrame&) const = default;
    QJsonObject toJsonObject() const;
};

struct OutboundDeleteAckFrame {
    QString id;
    qint64 revision = 0;

    bool operator==(const OutboundDeleteAckFrame&) const = default;
    QJsonObject toJsonObject() const;
};

struct OutboundErrorFrame {
    // Phones compare this text.
    static constexpr char uploadNotFoundText[] = "Upload not found on Mac.";

    QString message;

    bool operator==(const OutboundErrorFrame&) const = default;
    QJsonObject toJsonObject() const;
};
