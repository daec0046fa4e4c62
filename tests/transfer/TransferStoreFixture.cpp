/*
 * Gives the transfer store tests their ground: it prepares a home folder with a Downloads setting,
 * builds stores over it, makes messages and reads results back from disk. The constructor writes
 * user-dirs.dirs before a test body can ask for a store. Readers return an empty value or -1 on
 * failure, while writeFile reports its failure to the test.
 */
#include "TransferStoreFixture.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <sys/stat.h>

namespace TransferTest {

// The home member is declared before defaults, so it exists by the time Paths::defaultsFile() is
// evaluated here. Reordering the members would break that.
StoreFixture::StoreFixture() : defaults(Paths::defaultsFile()) {
    writeFile(Paths::configHome() + QStringLiteral("/user-dirs.dirs"),
              QByteArrayLiteral("XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n"));
}

QString StoreFixture::rootFolder() const {
    return Paths::applicationSupport() + QStringLiteral("/Transfer");
}

// Each call passes the fixture's own defaults and pasteboard, so stores made one after another in
// a test share both.
std::unique_ptr<MacTransferStore> StoreFixture::makeStore(std::optional<QUrl> downloadDirectory) {
    return std::make_unique<MacTransferStore>(QStringLiteral("mac-device"), QStringLiteral("Studio"),
                                              std::nullopt, downloadDirectory, defaults, pasteboard);
}

RoomMessage textMessage(const QString& id, double timestamp, const QString& text, bool isMine) {
    RoomMessage message;
    message.id = id;
    message.timestamp = Timestamp::fromSecondsSince1970(timestamp);
    message.isMine = isMine;
    message.content = MessageContent::text(text);
    message.sourceDevice = isMine ? QStringLiteral("Studio") : QStringLiteral("Phone");
    return message;
}

RoomMessage fileMessage(const QString& id, double timestamp, const FileMetadata& metadata,
                        const std::optional<QString>& localPath, bool isMine) {
    RoomMessage message;
    message.id = id;
    message.timestamp = Timestamp::fromSecondsSince1970(timestamp);
    message.isMine = isMine;
    message.content = MessageContent::file(metadata);
    if (localPath)
        message.localFileURL = QUrl::fromLocalFile(*localPath);
    message.sourceDevice = metadata.deviceName;
    return message;
}

FileMetadata metadata(const QString& name, qint64 size, const QString& mime, const QString& from) {
    return FileMetadata{name, size, mime, QString(), from, QStringLiteral("Phone")};
}

// ASSERT leaves only this function, not the calling test, so the caller runs on after a failed
// write. Missing parent folders are created first and old contents are truncated.
void writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(contents), contents.size());
}

// A missing file and an empty one look the same to the caller.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QJsonArray readManifest(const QString& path) {
    return QJsonDocument::fromJson(readFile(path)).array();
}

QStringList ids(const QList<RoomMessage>& messages) {
    QStringList result;
    for (const RoomMessage& message : messages)
        result.append(message.id);
    return result;
}

int modeOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The mask drops the file type and keeps permission, set-id and sticky bits, so a plain 0600
    // file gives 0600. The result is never negative, which keeps -1 distinct.
    return int(status.st_mode & 07777);
}

} // namespace TransferTest
