#include "FakeTransferCoordinator.h"

#include "TransferStoreFixture.h"

#include <QPointer>
#include <qcorosignal.h>

namespace TransferTest {

namespace {

// The co_return after the throw is unreachable, but it makes this a coroutine. The error is
// therefore stored in the task and appears when the task is awaited, not when the handler is
// called.
QCoro::Task<bool> disconnectedText() {
    throw RoomConnectionError::disconnected();
    co_return false;
}
QCoro::Task<MacTransferStore::SentFile> disconnectedFile() {
    throw RoomConnectionError::disconnected();
    co_return {};
}
QCoro::Task<> nothing() {
    co_return;
}
QCoro::Task<QByteArray> disconnectedDownload() {
    throw RoomConnectionError::disconnected();
    co_return {};
}

} // namespace

FakeTransferCoordinator::~FakeTransferCoordinator() {
    // Calls still waiting would otherwise never resume.
    m_releaseAll = true;
    // begin() tests its condition again after each wake-up, so the flag has to be set before the
    // signal.
    Q_EMIT released();
}

void FakeTransferCoordinator::install(MacTransferStore& store) {
    QPointer<FakeTransferCoordinator> weak(this);
    store.sendTextHandler = [weak](QString id, QString text) {
        return weak ? weak->sendTransferText(std::move(id), std::move(text)) : disconnectedText();
    };
    store.sendFileHandler = [weak](QString id, QUrl url, QString name, QString mime, qint64 size) {
        return weak ? weak->sendTransferFile(std::move(id), std::move(url), std::move(name), std::move(mime),
                                             size)
                    : disconnectedFile();
    };
    store.deleteMessageHandler = [weak](QString id) {
        return weak ? weak->deleteTransferMessage(std::move(id)) : nothing();
    };
    store.downloadCloudFileHandler = [weak](QString fileKey, FileMetadata metadata) {
        return weak ? weak->downloadTransferFile(std::move(fileKey), std::move(metadata))
                    : disconnectedDownload();
    };
}

void FakeTransferCoordinator::release() {
    // Only calls already recorded are let go; one that begins later appends its own false and
    // waits again while hold is set.
    for (bool& flag : m_released)
        flag = true;
    Q_EMIT released();
}

void FakeTransferCoordinator::release(qsizetype call) {
    // The index must already exist in calls. The signal wakes every waiting call, but those whose
    // flag is still false go back to waiting.
    m_released[call] = true;
    Q_EMIT released();
}

QCoro::Task<> FakeTransferCoordinator::begin(Call call) {
    // Taken before the append, so the same index fits both calls and m_released.
    const qsizetype index = calls.size();
    calls.append(std::move(call));
    m_released.append(false);
    ++running;
    mostRunning = std::max(mostRunning, running);
    QPointer<FakeTransferCoordinator> self(this);
    while (hold && self && !m_releaseAll && !m_released.at(index))
        co_await qCoro(this, &FakeTransferCoordinator::released);
}

void FakeTransferCoordinator::end() {
    --running;
}

void FakeTransferCoordinator::throwIfFailing() const {
    if (failure)
        throw *failure;
}

QCoro::Task<bool> FakeTransferCoordinator::sendTransferText(QString id, QString text) {
    QPointer<FakeTransferCoordinator> self(this);
    Call call;
    call.operation = QStringLiteral("text");
    call.id = id;
    call.text = text;
    co_await begin(std::move(call));
    // The fake may have been destroyed during the wait, and end() and the answer below use its
    // members.
    if (!self)
        throw RoomConnectionError::disconnected();
    end();
    throwIfFailing();
    co_return bool(textViaLAN);
}

QCoro::Task<MacTransferStore::SentFile>
FakeTransferCoordinator::sendTransferFile(QString id, QUrl fileURL, QString name, QString mime, qint64 size) {
    QPointer<FakeTransferCoordinator> self(this);
    Call call;
    call.operation = QStringLiteral("file");
    call.id = id;
    call.fileURL = fileURL;
    call.name = name;
    call.mime = mime;
    call.size = size;
    // Read before begin() can suspend, so a stored copy that is changed or removed during the wait
    // doesn't alter the record.
    call.fileBytes = readFile(fileURL.toLocalFile());
    co_await begin(std::move(call));
    if (!self)
        throw RoomConnectionError::disconnected();
    end();
    throwIfFailing();
    co_return MacTransferStore::SentFile(sentFile); // a copy: co_return of a member would move it
}

QCoro::Task<> FakeTransferCoordinator::deleteTransferMessage(QString id) {
    QPointer<FakeTransferCoordinator> self(this);
    Call call;
    call.operation = QStringLiteral("delete");
    call.id = id;
    co_await begin(std::move(call));
    // Deletion ignores failure and finishes quietly without the fake, as nothing() does.
    if (self)
        end();
}

QCoro::Task<QByteArray> FakeTransferCoordinator::downloadTransferFile(QString fileKey,
                                                                      FileMetadata metadata) {
    QPointer<FakeTransferCoordinator> self(this);
    Call call;
    call.operation = QStringLiteral("download");
    call.id = fileKey;
    call.metadata = metadata;
    co_await begin(std::move(call));
    if (!self)
        throw RoomConnectionError::disconnected();
    end();
    throwIfFailing();
    co_return QByteArray(downloadedBytes); // a copy: co_return of a member would move it
}

} // namespace TransferTest
