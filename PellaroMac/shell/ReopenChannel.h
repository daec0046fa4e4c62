#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

// How a later launch reaches the running instance: a local socket in the user's private runtime
// folder on which the later `pellaro` says "reopen" and exits. That fixed command is the only thing
// accepted; anything else, anything longer, or a peer running as another user is dropped unheard.
class ReopenChannel final : public QObject {
    Q_OBJECT
public:
    inline static const QByteArray reopenCommand = QByteArrayLiteral("reopen\n");
    inline static const QString socketFileName = QStringLiteral("instance.socket");

    // The socket of this user: in $XDG_RUNTIME_DIR/Pellaro (else the private cache folder).
    static QString defaultSocketPath();

    // For a later launch: says "reopen" to the instance listening at path, waiting a little for one
    // that is still starting. False when no instance could be reached. Needs no application object.
    static bool tellRunningInstance(const QString& path = defaultSocketPath());

    explicit ReopenChannel(QObject* parent = nullptr);
    ~ReopenChannel() override;

    // For the instance that holds the single-instance lock: listens at path, replacing a socket
    // file a former instance left behind. False when the folder or the socket cannot be made.
    bool listen(const QString& path = defaultSocketPath());

    // Told of each "reopen", on the main thread.
    std::function<void()> onReopen;

private:
    void accept();
    void read(QLocalSocket* socket);

    QLocalServer* m_server;
};
