/*
 * Sends frames to the relay and pairs those that expect an answer with their replies. startRequest
 * files a waiter in a table under the request's id, sends the frame and arms a timeout; the
 * caller's coroutine sleeps on that waiter until resolve completes it or a failure reaches it.
 * Message acks, deletion acks and file requests have a table each, so ids need to be unique only
 * within one of them. LAN advertisements expect no reply and go through sendWithoutReply instead.
 */
#include "relay/RoomConnection.h"

#include "platform/UuidText.h"
#include "relay/RelayFrameKeys.h"
#include "relay/RelayFrameTypes.h"
#include "relay/RoomConnectionError.h"

#include <QUuid>
#include <QWebSocket>

template <class T>
ReplyWaiter<T> RoomConnection::startRequest(Table<T>& table, const QString& id, const QJsonObject& frame) {
    ReplyWaiter<T> waiter;
    if (!m_isConnected) {
        waiter.fail(RoomConnectionError::disconnected());
        return waiter;
    }
    // Tells apart two requests that used the same id. If request 1 is displaced by request 2, the
    // timer of 1 still fires later, but failEntry sees serial 2 in the table and leaves the newer
    // request waiting.
    const quint64 serial = ++m_nextSerial;
    // A second request under an id that still waits takes its place; the first must not be left
    // waiting for a reply that can only ever reach one of them.
    if (auto busy = table.find(id); busy != table.end()) {
        ReplyWaiter<T> displaced = busy->waiter;
        table.erase(busy);
        displaced.fail(RoomConnectionError::disconnected());
    }
    // Filed before the send, so that a failure or reply finds the entry whenever it comes. The
    // stored waiter and the returned one share their outcome: settling the copy in the table wakes
    // the caller.
    table.insert(id, Waiting<T>{serial, waiter, Clock::now() + m_timings.requestTimeout});

    QPointer<RoomConnection> self(this);
    try {
        sendNow(frame);
    } catch (...) {
        // The send may end with this connection destroyed, and the table is one of its members, so
        // neither may be touched before this check.
        if (self)
            failEntry(table, id, serial, std::current_exception());
        return waiter;
    }
    if (!self)
        return waiter;
    // Its context is this connection: a connection that is gone has failed its entries already.
    QTimer::singleShot(m_timings.requestTimeout, Qt::PreciseTimer, this, [this, &table, id, serial] {
        failEntry(table, id, serial, std::make_exception_ptr(RoomConnectionError::timedOut()));
    });
    return waiter;
}

template <class T>
void RoomConnection::failEntry(Table<T>& table, const QString& id, quint64 serial, std::exception_ptr error) {
    const auto entry = table.find(id);
    if (entry == table.end() || entry->serial != serial)
        return;
    // The waiter is copied out and the entry erased before it is failed, so a settled request
    // never stays in the table and cannot be settled twice through it.
    ReplyWaiter<T> waiter = entry->waiter;
    table.erase(entry);
    waiter.fail(std::move(error));
}

template <class T>
void RoomConnection::resolve(Table<T>& table, const QString& id, T value) {
    // Late, repeated and foreign replies find no entry and are dropped without a report.
    const auto entry = table.find(id);
    if (entry == table.end())
        return;
    ReplyWaiter<T> waiter = entry->waiter;
    table.erase(entry);
    waiter.complete(std::move(value));
}

// Sweeps the table by deadline, independently of the timers startRequest sets. Whichever comes
// first removes the entry, and the other then finds nothing to fail. A deadline equal to now is
// already overdue: with the default 30 seconds, a request made at second 100 survives a sweep at
// 129 and fails at 130.
template <class T>
void RoomConnection::failOverdue(Table<T>& table, Clock::time_point now) {
    // Failing a waiter only schedules its caller's resumption, so the table stays as it is meanwhile.
    for (auto entry = table.begin(); entry != table.end();) {
        if (now < entry->deadline) {
            ++entry;
            continue;
        }
        ReplyWaiter<T> waiter = entry->waiter;
        entry = table.erase(entry);
        waiter.fail(RoomConnectionError::timedOut());
    }
}

// The template bodies are visible in this source file only. Without these instantiations, calls
// from other source files, such as those of resolve in dispatch, would not link.
template void RoomConnection::failOverdue(Table<RPCResult>&, Clock::time_point);
template void RoomConnection::failOverdue(Table<Revision>&, Clock::time_point);
template void RoomConnection::resolve(Table<RPCResult>&, const QString&, RPCResult);
template void RoomConnection::resolve(Table<Revision>&, const QString&, Revision);

// Returns the revision carried by the relay's ack, which is matched by the message id itself.
// Sending the same id again while the first send still waits therefore fails the first one as
// disconnected.
QCoro::Task<std::optional<qint64>> RoomConnection::sendMessage(QString id, QString kind,
                                                               EncryptedPayload encrypted,
                                                               std::optional<QString> fileKey) {
    using namespace RelayFrameKeys;
    // The parameters id, kind and fileKey hide the key constants of the same names, which is why
    // those are qualified here while type and enc are not.
    QJsonObject frame{{type, RelayFrameTypes::msg},
                      {RelayFrameKeys::id, id},
                      {RelayFrameKeys::kind, kind},
                      {enc, encrypted.toJsonObject()}};
    if (fileKey)
        frame.insert(RelayFrameKeys::fileKey, *fileKey);
    const ReplyWaiter<Revision> waiter = startRequest(m_pendingMessageAcks, id, frame);
    co_return co_await waiter;
}

QCoro::Task<std::optional<qint64>> RoomConnection::deleteMessage(QString id) {
    const QJsonObject frame{{RelayFrameKeys::type, RelayFrameTypes::deleteMessage}, {RelayFrameKeys::id, id}};
    const ReplyWaiter<Revision> waiter = startRequest(m_pendingDeleteAcks, id, frame);
    co_return co_await waiter;
}

// Uploads and downloads share m_pending and are matched by reqId. Both fixed fields are inserted
// last, so an entry of the same name in extra is overwritten.
QCoro::Task<RPCResult> RoomConnection::request(QString type, QString requestID, QJsonObject extra) {
    extra.insert(RelayFrameKeys::type, type);
    extra.insert(RelayFrameKeys::reqId, requestID);
    const ReplyWaiter<RPCResult> waiter = startRequest(m_pending, requestID, extra);
    co_return co_await waiter;
}

QCoro::Task<FileInitResponse> RoomConnection::requestUpload() {
    // Awaiting a waiter that has already failed throws its error here, so *m_roomID below is
    // reached only with a room set.
    if (!m_roomID) {
        ReplyWaiter<RPCResult> refused;
        refused.fail(RoomConnectionError::disconnected());
        co_await refused;
    }
    // Built outside the co_await: GCC 12 cannot lower an initializer list inside one.
    const QJsonObject extra{{RelayFrameKeys::transport, RelayFrameKeys::proxyTransport},
                            {RelayFrameKeys::roomId, *m_roomID}};
    const RPCResult result =
        co_await request(QString(RelayFrameTypes::fileInit), uuidText(QUuid::createUuid()), extra);
    // The shared table would also accept a download reply under this request's id; the accessor
    // then yields null and the caller gets invalidResponse.
    if (const FileInitResponse* upload = result.uploadResponse())
        co_return *upload;
    throw RoomConnectionError::invalidResponse();
}

QCoro::Task<FileURLResponse> RoomConnection::requestDownloadURL(QString key) {
    if (!m_roomID) {
        ReplyWaiter<RPCResult> refused;
        refused.fail(RoomConnectionError::disconnected());
        co_await refused;
    }
    const QJsonObject extra{{RelayFrameKeys::key, key},
                            {RelayFrameKeys::transport, RelayFrameKeys::proxyTransport},
                            {RelayFrameKeys::roomId, *m_roomID}};
    const RPCResult result =
        co_await request(QString(RelayFrameTypes::fileURL), uuidText(QUuid::createUuid()), extra);
    if (const FileURLResponse* download = result.downloadResponse())
        co_return *download;
    throw RoomConnectionError::invalidResponse();
}

QCoro::Task<void> RoomConnection::advertiseLAN(QString deviceID, EncryptedPayload encrypted) {
    const QJsonObject frame{{RelayFrameKeys::type, RelayFrameTypes::lanAdvertise},
                            {RelayFrameKeys::deviceId, deviceID},
                            {RelayFrameKeys::enc, encrypted.toJsonObject()}};
    co_await sendWithoutReply(frame);
}

QCoro::Task<void> RoomConnection::unadvertiseLAN(QString deviceID) {
    const QJsonObject frame{{RelayFrameKeys::type, RelayFrameTypes::lanUnadvertise},
                            {RelayFrameKeys::deviceId, deviceID}};
    co_await sendWithoutReply(frame);
}

// While a socket exists but is not open yet, the frame waits for the opening; otherwise it is sent
// at once, and a failed send reaches the caller as an exception.
QCoro::Task<void> RoomConnection::sendWithoutReply(QJsonObject frame) {
    ReplyWaiter<std::monostate> outcome;
    if (m_socket && !m_socketOpen) {
        // A frame written now would be lost: it goes out right after the join.
        ReplyWaiter<std::monostate> opened;
        m_awaitingOpen.append(opened);
        // Both are taken before the suspension, since the connection may be destroyed or its
        // socket replaced meanwhile. A frame queued for one link must not go out on the next, so a
        // changed socket counts as disconnected.
        QPointer<RoomConnection> self(this);
        QPointer<QWebSocket> socket(m_socket);
        co_await opened;
        if (!self || !socket || socket != m_socket)
            throw RoomConnectionError::disconnected();
        sendNow(frame);
        co_return;
    }
    try {
        sendNow(frame);
        outcome.complete({});
    } catch (...) {
        outcome.fail(std::current_exception());
    }
    co_await outcome;
}
