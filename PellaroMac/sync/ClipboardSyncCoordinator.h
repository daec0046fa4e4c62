#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// Drives relay and LAN sync. For now it declares only the values the application model publishes.
class ClipboardSyncCoordinator final {
public:
    // Where sync stands. Only lanConnected carries a number: the LAN clients connected.
    struct Status {
        enum class Case { notConfigured, connecting, connected, disconnected, lanConnected };

        Case kind = Case::notConfigured;
        qint64 lanClientCount = 0;

        static Status notConfigured() { return {Case::notConfigured, 0}; }
        static Status connecting() { return {Case::connecting, 0}; }
        static Status connected() { return {Case::connected, 0}; }
        static Status disconnected() { return {Case::disconnected, 0}; }
        static Status lanConnected(qint64 clients) { return {Case::lanConnected, clients}; }

        // The localized line the views show.
        QString text() const;

        bool operator==(const Status& other) const {
            return kind == other.kind &&
                   (kind != Case::lanConnected || lanClientCount == other.lanClientCount);
        }
    };

    // The LAN server's port and this machine's addresses, with the peers each side sees.
    struct LocalServerInfo {
        std::optional<quint16> port;
        // Best first.
        QStringList addresses;
        qint64 lanClientCount = 0;
        qint64 remoteCloudPeerCount = 0;

        bool operator==(const LocalServerInfo&) const = default;
    };
};

Q_DECLARE_METATYPE(ClipboardSyncCoordinator::Status)
Q_DECLARE_METATYPE(ClipboardSyncCoordinator::LocalServerInfo)
