#include "relay/RoomConnection.h"

#include "platform/Log.h"
#include "relay/AcknowledgementFrame.h"
#include "relay/ErrorFrame.h"
#include "relay/FrameType.h"
#include "relay/HistoryFrame.h"
#include "relay/LANPeersFrame.h"
#include "relay/MessageFrame.h"
#include "relay/PeerModesFrame.h"
#include "relay/PresenceFrame.h"
#include "relay/RelayFrameTypes.h"
#include "relay/RoomConnectionError.h"
#include "relay/WireJson.h"

namespace {

constexpr char droppedMessagesLog[] = "Dropped %1 malformed messages of a history frame";
constexpr char droppedDeletedIdsLog[] = "Dropped %1 malformed deleted ids of a history frame";
constexpr char droppedCursorLog[] = "Dropped the malformed cursor of a history frame";

} // namespace

void RoomConnection::handleFrame(QByteArrayView bytes) {
    // Before any parsing: whatever arrives is a sign of life for the heartbeat.
    m_lastReceivedAt = Clock::now();
    const std::optional<QJsonObject> object = WireJson::parseObject(bytes);
    if (!object)
        return;
    const std::optional<FrameType> frameType = FrameType::fromJsonObject(*object);
    if (!frameType)
        return;
    dispatch(frameType->type, *object);
}

void RoomConnection::reportInvalidResponse() {
    call(onError, RoomConnectionError::invalidResponse().localizedDescription());
}

void RoomConnection::dispatch(const QString& type, const QJsonObject& frame) {
    namespace Types = RelayFrameTypes;
    // Reads the frame's record, or reports the invalid-response text and touches nothing else.
    const auto read = [this, &frame]<class Record>(std::type_identity<Record>) {
        std::optional<Record> record = Record::fromJsonObject(frame);
        if (!record)
            reportInvalidResponse();
        return record;
    };
    QPointer<RoomConnection> self(this);

    if (type == Types::history) {
        std::optional<HistoryFrame> history = read(std::type_identity<HistoryFrame>{});
        if (!history)
            return;
        if (history->skippedMessageCount > 0) {
            qCWarning(logCloudSync).noquote()
                << QString::fromLatin1(droppedMessagesLog).arg(history->skippedMessageCount);
        }
        if (history->skippedDeletedIdCount > 0)
            qCWarning(logCloudSync).noquote()
                << QString::fromLatin1(droppedDeletedIdsLog).arg(history->skippedDeletedIdCount);
        if (history->skippedCursor)
            qCWarning(logCloudSync).noquote() << QString::fromLatin1(droppedCursorLog);
        // The owner is told what was dropped: an incomplete snapshot must never make it delete the
        // clips the snapshot is missing, yet the reset itself still holds.
        call(onHistory, std::move(history->messages), history->reset,
             history->deletedIds.value_or(QStringList()), history->skippedMessageCount);
        if (!self || history->complete != true)
            return;
        call(onHistoryComplete, history->cursor);
        if (self)
            markJoined();
    } else if (type == Types::joined) {
        markJoined();
    } else if (type == Types::lanPeers) {
        // Frames whose only effect is a callback are not read without one, so an unused frame that
        // fails to read reports nothing.
        if (!onLANPeers)
            return;
        if (std::optional<LANPeersFrame> peers = read(std::type_identity<LANPeersFrame>{}))
            call(onLANPeers, std::move(peers->peers));
    } else if (type == Types::peerModes) {
        if (!onPeerModes)
            return;
        if (std::optional<PeerModesFrame> modes = read(std::type_identity<PeerModesFrame>{}))
            call(onPeerModes, modes->summary());
    } else if (type == Types::msg) {
        if (!onMessage)
            return;
        if (std::optional<MessageFrame> message = read(std::type_identity<MessageFrame>{}))
            call(onMessage, std::move(message->message));
    } else if (type == Types::presence) {
        if (!onPresence)
            return;
        if (std::optional<PresenceFrame> presence = read(std::type_identity<PresenceFrame>{}))
            call(onPresence, presence->count);
    } else if (type == Types::deleteMessage) {
        if (!onDelete)
            return;
        if (std::optional<AcknowledgementFrame> deletion = read(std::type_identity<AcknowledgementFrame>{}))
            call(onDelete, deletion->id, deletion->revision);
    } else if (type == Types::fileInitOk) {
        if (std::optional<FileInitResponse> response = read(std::type_identity<FileInitResponse>{})) {
            const QString reqId = response->reqId;
            resolve(m_pending, reqId, RPCResult::upload(std::move(*response)));
        }
    } else if (type == Types::fileURLOk) {
        if (std::optional<FileURLResponse> response = read(std::type_identity<FileURLResponse>{})) {
            const QString reqId = response->reqId;
            resolve(m_pending, reqId, RPCResult::download(std::move(*response)));
        }
    } else if (type == Types::ack) {
        if (std::optional<AcknowledgementFrame> ack = read(std::type_identity<AcknowledgementFrame>{}))
            resolve(m_pendingMessageAcks, ack->id, ack->revision);
    } else if (type == Types::deleteAck) {
        if (std::optional<AcknowledgementFrame> ack = read(std::type_identity<AcknowledgementFrame>{}))
            resolve(m_pendingDeleteAcks, ack->id, ack->revision);
    } else if (type == Types::error) {
        std::optional<ErrorFrame> error = read(std::type_identity<ErrorFrame>{});
        if (!error)
            return;
        // The error carries no id, so it fails every waiting request, and only then is reported;
        // the link stays up.
        failPending(std::make_exception_ptr(RoomConnectionError::server(error->message)));
        call(onError, error->message);
    }
    // "pong" and unknown types: their arrival was all that counted.
}
