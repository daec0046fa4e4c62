/*
 * Builds the errors of relay operations through one factory per kind, each filling just the data
 * its kind carries and leaving the rest empty or 0. The constructor renders the text once and
 * keeps its UTF-8 bytes, so what() hands out a stored pointer and cannot fail, while
 * localizedDescription() translates anew on each call.
 */
#include "relay/RoomConnectionError.h"

#include "platform/ByteCountFormatter.h"

#include <QCoreApplication>

// m_what must stay the last member declared: members are initialized in declaration order, and
// localizedDescription() reads the kind, message and limit set before it.
RoomConnectionError::RoomConnectionError(Kind kind, QString message, qint64 limitInBytes)
    : m_kind(kind), m_message(std::move(message)), m_limitInBytes(limitInBytes),
      m_what(localizedDescription().toUtf8()) {}

RoomConnectionError RoomConnectionError::server(QString message) {
    return RoomConnectionError(Kind::server, std::move(message), 0);
}

RoomConnectionError RoomConnectionError::fileTooLarge(qint64 limitInBytes) {
    return RoomConnectionError(Kind::fileTooLarge, {}, limitInBytes);
}

RoomConnectionError RoomConnectionError::disconnected() {
    return RoomConnectionError(Kind::disconnected, {}, 0);
}

RoomConnectionError RoomConnectionError::timedOut() {
    return RoomConnectionError(Kind::timedOut, {}, 0);
}

RoomConnectionError RoomConnectionError::invalidResponse() {
    return RoomConnectionError(Kind::invalidResponse, {}, 0);
}

QString RoomConnectionError::localizedDescription() const {
    switch (m_kind) {
    case Kind::server:
        return m_message;
    case Kind::fileTooLarge:
        return QCoreApplication::translate("RoomConnectionError", fileTooLargeText)
            .arg(formatByteCount(m_limitInBytes));
    case Kind::disconnected:
        return QCoreApplication::translate("RoomConnectionError", disconnectedText);
    case Kind::timedOut:
        return QCoreApplication::translate("RoomConnectionError", timedOutText);
    case Kind::invalidResponse:
        return QCoreApplication::translate("RoomConnectionError", invalidResponseText);
    }
    return {};
}
