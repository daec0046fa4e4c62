/*
 * Builds network errors of four kinds through named factories and turns each into readable text.
 * The code means something different for each kind: a socket error, a close code or a reply error,
 * and 0 when sending failed.
 */
#include "platform/NetworkError.h"

#include <QCoreApplication>

// m_what is made from the other three members, so the class must declare it after them.
NetworkError::NetworkError(Kind kind, int code, QString description)
    : m_kind(kind), m_code(code), m_description(std::move(description)),
      m_what(localizedDescription().toUtf8()) {}

NetworkError NetworkError::socket(QAbstractSocket::SocketError error, QString description) {
    return NetworkError(Kind::socket, static_cast<int>(error), std::move(description));
}

NetworkError NetworkError::closed(int closeCode) {
    return NetworkError(Kind::closed, closeCode, {});
}

NetworkError NetworkError::sendFailed() {
    return NetworkError(Kind::sendFailed, 0, {});
}

NetworkError NetworkError::transfer(int replyError) {
    return NetworkError(Kind::transfer, replyError, {});
}

QString NetworkError::localizedDescription() const {
    switch (m_kind) {
    case Kind::socket:
        // The socket's own description is passed on as given, without the code.
        return m_description;
    case Kind::closed:
        return QCoreApplication::translate("NetworkError", closedText).arg(m_code);
    case Kind::sendFailed:
        return QCoreApplication::translate("NetworkError", sendFailedText);
    case Kind::transfer:
        return QCoreApplication::translate("NetworkError", transferText).arg(m_code);
    }
    return {};
}
