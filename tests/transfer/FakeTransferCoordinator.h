#pragma once

#include "relay/FileMetadata.h"
#include "relay/RoomConnectionError.h"
#include "transfer/MacTransferStore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <qcorotask.h>

namespace TransferTest {

// Stands in for the sync coordinator's four transfer operations: records each call, answers with
// scripted results, throws a scripted error, or waits until released.
class FakeTransferCoordinator final : public QObject {
    Q_OBJECT

public:
    struct Call {
        QString operation; // "text", "file", "delete" or "download"
        QString id;        // message id, or the file key of a download
        QString text;
        QUrl fileURL;
        QString name;
        QString mime;
        qint64 size = 0;
        // The stored copy's bytes at the moment of the call.
        QByteArray fileBytes;
        FileMetadata metadata;
    };

    ~FakeTransferCoordinator() override;

    // Installs the four handlers on the store; they hold this fake weakly, as the model's do.
    void install(MacTransferStore& store);

    QList<Call> calls;
    // Calls in flight now, and the most ever in flight together.
    int running = 0;
    int mostRunning = 0;

    // Each call waits for release() before it answers.
    bool hold = false;
    // Thrown by text, file and download calls when set.
    std::optional<RoomConnectionError> failure;
    bool textViaLAN = true;
    MacTransferStore::SentFile sentFile{QStringLiteral("relay-key-1"), false};
    QByteArray downloadedBytes;

    // Lets every waiting call go on, or only the call of that index in `calls`.
    void release();
    void release(qsizetype call);

    QCoro::Task<bool> sendTransferText(QString id, QString text);
    QCoro::Task<MacTransferStore::SentFile> sendTransferFile(QString id, QUrl fileURL, QString name,
                                                             QString mime, qint64 size);
    QCoro::Task<> deleteTransferMessage(QString id);
    QCoro::Task<QByteArray> downloadTransferFile(QString fileKey, FileMetadata metadata);

Q_SIGNALS:
    void released();

private:
    QCoro::Task<> begin(Call call);
    QList<bool> m_released;
    bool m_releaseAll = false;
    void end();
    void throwIfFailing() const;
};

} // namespace TransferTest
