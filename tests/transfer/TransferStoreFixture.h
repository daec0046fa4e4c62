#pragma once

#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "relay/RoomMessage.h"
#include "support/TemporaryHome.h"
#include "transfer/MacTransferStore.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace TransferTest {

// A user account of its own per test: a home whose user-dirs.dirs names "Incoming" as the
// Downloads folder, the real defaults file, and a store rooted in the home's Application Support.
class StoreFixture : public ::testing::Test {
protected:
    StoreFixture();

    std::unique_ptr<MacTransferStore> makeStore(std::optional<QUrl> downloadDirectory = std::nullopt);

    QString downloadsFolder() const { return home.path() + QStringLiteral("/Incoming"); }
    QString rootFolder() const;
    QString filesFolder() const { return rootFolder() + QStringLiteral("/Files"); }
    QString manifestPath() const { return rootFolder() + QStringLiteral("/messages.json"); }

    TestSupport::TemporaryHome home;
    UserDefaults defaults;
    Pasteboard pasteboard;
};

RoomMessage textMessage(const QString& id, double timestamp, const QString& text, bool isMine = true);
RoomMessage fileMessage(const QString& id, double timestamp, const FileMetadata& metadata,
                        const std::optional<QString>& localPath, bool isMine = true);
FileMetadata metadata(const QString& name, qint64 size, const QString& mime = QStringLiteral("text/plain"),
                      const QString& from = QStringLiteral("phone-1"));

void writeFile(const QString& path, const QByteArray& contents);
QByteArray readFile(const QString& path);
// The manifest as JSON; an empty array when it is missing or no array.
QJsonArray readManifest(const QString& path);
// The ids of the messages, in order.
QStringList ids(const QList<RoomMessage>& messages);
// Mode bits of a file or folder, links not followed.
int modeOf(const QString& path);

} // namespace TransferTest
