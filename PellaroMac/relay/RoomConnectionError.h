#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The error of relay operations and of the sync operations built on them. Its text is what users
// see; callers classify failures by its kind, never by the text.
class RoomConnectionError final : public std::exception {
public:
    enum class Kind { server, fileTooLarge, disconnected, timedOut, invalidResponse };

    static inline constexpr char fileTooLargeText[] = "This file is larger than the room limit of %1.";
    static inline constexpr char disconnectedText[] = "The room is not connected.";
    static inline constexpr char timedOutText[] = "The request timed out. Please try again.";
    static inline constexpr char invalidResponseText[] = "The server returned an invalid response.";

    // The relay's own message, shown unchanged.
    static RoomConnectionError server(QString message);
    static RoomConnectionError fileTooLarge(qint64 limitInBytes);
    static RoomConnectionError disconnected();
    static RoomConnectionError timedOut();
    static RoomConnectionError invalidResponse();

    Kind kind() const { return m_kind; }
    // The server's message; empty for the other kinds.
    const QString& message() const { return m_message; }
    // The byte limit of fileTooLarge; 0 for the other kinds.
    qint64 limitInBytes() const { return m_limitInBytes; }

    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    RoomConnectionError(Kind kind, QString message, qint64 limitInBytes);

    Kind m_kind;
    QString m_message;
    qint64 m_limitInBytes;
    QByteArray m_what;
};
