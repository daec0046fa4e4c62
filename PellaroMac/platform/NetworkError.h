#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>
#include <exception>

// A transport failure: the socket failed, the peer closed the link, a frame could not be written,
// or an HTTP transfer got no answer. Sync treats every one of them as recoverable and reconnects.
class NetworkError final : public std::exception {
public:
    enum class Kind { socket, closed, sendFailed, transfer };

    static inline constexpr char closedText[] = "The connection was closed (code %1).";
    static inline constexpr char sendFailedText[] = "The message could not be sent.";
    static inline constexpr char transferText[] = "The file transfer failed (network error %1).";

    // The socket's own error with Qt's description of it.
    static NetworkError socket(QAbstractSocket::SocketError error, QString description);
    // The peer closed the link with a WebSocket close code.
    static NetworkError closed(int closeCode);
    static NetworkError sendFailed();
    // An HTTP transfer that got no answer, by QNetworkReply's error code. Its text names only the
    // code: the URLs that a relay grants can carry signed tokens, and these texts are logged.
    static NetworkError transfer(int replyError);

    Kind kind() const { return m_kind; }
    // The socket error, the close code or the reply's error; 0 for sendFailed.
    int code() const { return m_code; }

    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    NetworkError(Kind kind, int code, QString description);

    Kind m_kind;
    int m_code;
    QString m_description;
    QByteArray m_what;
};
