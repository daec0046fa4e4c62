#pragma once

#include "platform/FileManager.h"
#include "platform/Timestamp.h"
#include "platform/UserDefaults.h"
#include "relay/FileMetadata.h"
#include "relay/RoomMessage.h"
#include "relay/RoomSession.h"
#include "relay/TextPayload.h"
#include "relay/WireMessage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>

class Pasteboard;
struct StoredMessage;

// The conversation of texts and files exchanged with the user's phones: the messages the transfer
// window shows, their manifest "messages.json", the copies of files kept in the store's "Files"
// folder, and the save folder for files received from other devices. It does no networking and
// holds no keys: its owner installs the four handlers that carry sends and deletions to the other
// devices. Everything runs on the main thread.
//
// The store's own file work (manifest, stored folders, its folders and the save folder) never
// reports an error to the caller; it logs what it skipped or could not write.
class MacTransferStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<RoomMessage> messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(QUrl downloadDirectory READ downloadDirectory NOTIFY downloadDirectoryChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY
                   errorMessageChanged)

public:
    // What a file send returns: the key under which peers fetch the file, and whether it went over
    // the LAN.
    struct SentFile {
        QString fileKey;
        bool viaLAN = false;

        bool operator==(const SentFile&) const = default;
    };

    // (message id, text) → whether the text went over the LAN. Throws what the send threw.
    using SendTextHandler = std::function<QCoro::Task<bool>(QString id, QString text)>;
    // (message id, the stored copy, file name, MIME type, size in bytes) → the sent file.
    using SendFileHandler = std::function<QCoro::Task<SentFile>(QString id, QUrl fileURL, QString name,
                                                                QString mime, qint64 size)>;
    // (message id); never throws.
    using DeleteMessageHandler = std::function<QCoro::Task<>(QString id)>;
    // (relay file key, the file's description) → the plaintext bytes.
    using DownloadCloudFileHandler =
        std::function<QCoro::Task<QByteArray>(QString fileKey, FileMetadata metadata)>;
    // (suggested path: the file's name in the save folder or the home folder) → the path chosen,
    // none when the user cancels. May run a nested event loop.
    using SaveLocationProvider = std::function<std::optional<QString>(QString suggestedPath)>;

    // A file copied into the store: where, and how many bytes were copied.
    struct StoredCopy {
        QUrl url;
        qint64 size = 0;
    };

    static inline const QString manifestFileName = QStringLiteral("messages.json");
    // A manifest that could not be read whole is set aside under this name before it is replaced.
    static inline const QString corruptManifestFileName = QStringLiteral("messages.json.corrupt");
    static inline const QString filesFolderName = QStringLiteral("Files");
    static inline const QString transferFolderName = QStringLiteral("Transfer");
    static inline const QString saveFolderName = QStringLiteral("Pellaro");
    static inline const QString downloadDirectoryKey = QStringLiteral("transferDownloadDirectoryPathV1");
    // The name of a file whose own name leaves nothing usable.
    static inline const QString fallbackFileName = QStringLiteral("Pellaro File");
    // The "from" of a message received from another device once it was read back from the manifest.
    static inline const QString remoteSender = QStringLiteral("remote");
    static inline const QString imageMimePrefix = QStringLiteral("image/");
    static inline const QString lanFileKeyPrefix = QStringLiteral("xfer-");
    static inline const QString lanNonceSeedPrefix = QStringLiteral("xfer:");
    static inline const QString fallbackMimeType = QStringLiteral("application/octet-stream");
    static inline const QString pasteboardImagePrefix = QStringLiteral("Clipboard-");

    // User-visible texts, localized with the English text as key.
    static inline constexpr char enableSyncText[] = "Enable Sync in Settings to transfer with your iPhone.";
    static inline constexpr char foldersNotSupportedText[] =
        "Folders are not supported yet. Compress the folder to a ZIP file first.";
    static inline constexpr char savedInsideText[] =
        "Could not save to %1: %2. Saved inside Pellaro instead.";

    static constexpr int messageLimit = 200;
    // Images up to this size get a preview.
    static constexpr qint64 previewByteLimit = 15'728'640;
    // The longest file name, in UTF-8 bytes, that Linux file systems take.
    static constexpr qsizetype maximumFileNameBytes = 255;

    // rootDirectory: the store's folder, by default Application Support + "/Transfer".
    // downloadDirectory: the save folder; by default the one stored under downloadDirectoryKey,
    // else defaultDownloadDirectory(). The defaults and the pasteboard must outlive the store.
    MacTransferStore(QString deviceID, QString deviceName, std::optional<QUrl> rootDirectory,
                     std::optional<QUrl> downloadDirectory, UserDefaults& defaults, Pasteboard& pasteboard,
                     QObject* parent = nullptr);
    ~MacTransferStore() override;

    // Published state.
    const QList<RoomMessage>& messages() const { return m_messages; }
    const QUrl& downloadDirectory() const { return m_downloadDirectory; }
    bool isSending() const { return m_isSending; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString>& message);

    // Installed once by the owner.
    SendTextHandler sendTextHandler;
    SendFileHandler sendFileHandler;
    DeleteMessageHandler deleteMessageHandler;
    DownloadCloudFileHandler downloadCloudFileHandler;
    // Where Save As writes; by default the desktop's save dialog.
    SaveLocationProvider saveLocationProvider;

    const QUrl& rootDirectory() const { return m_rootDirectory; }
    const QUrl& filesDirectory() const { return m_filesDirectory; }
    const QUrl& manifestURL() const { return m_manifestURL; }
    const QString& deviceID() const { return m_deviceID; }
    const QString& deviceName() const { return m_deviceName; }

    // The conversation.
    // Replaces the message with the same id where it stands, or inserts it in timestamp order and
    // drops the oldest beyond messageLimit with their stored folders. Does not write the manifest.
    void upsert(const RoomMessage& message);
    // Writes the manifest from `messages`.
    void persist();
    // Removes every message with the id and the stored folder of the first, then writes the manifest.
    void removeMessage(const QString& id);
    // Empties the conversation and its stored folders, writes the manifest, then tells the other
    // devices one message at a time, through the delete handler installed now.
    void clearAll();

    // Files inside the store.
    // Where a message's own file lies: Files/<sanitized id>/<cleaned name>. Creates nothing.
    QUrl storedFileURL(const QString& messageID, const QString& fileName) const;
    // The first free name for the file in the folder: the cleaned name, else "name (2).ext" and so
    // on. A dangling link counts as taken. Creates nothing.
    static QUrl uniqueDestinationURL(const QUrl& folder, const QString& fileName);
    // Deletes the message folder under "Files" that holds the file; a file directly in "Files" is
    // deleted alone. Anything outside "Files", and "Files" itself, is never touched.
    void removeStoredFile(const std::optional<QUrl>& url);

    // The naming rules of stored and saved files.
    static QString sanitizedID(const QString& id);
    static QString cleanedFileName(const QString& name);

    // The save folder.
    static QUrl defaultDownloadDirectory();
    bool isUsingCustomDownloadDirectory() const;
    // Makes the folder the save folder and remembers it. Refuses (false, nothing changes) a folder
    // that is not local, or that is the store's own folder or lies inside it: removing a message
    // could then delete received files.
    bool setDownloadDirectory(const QUrl& folder);
    void resetDownloadDirectory();
    // Creates the save folder when it is missing and shows it in the file manager.
    void openDownloadDirectory();

    // Sending and message actions. Each send raises isSending and lowers it when it ends; failures
    // go to errorMessage.
    // Sends the trimmed text; true when it was sent and stored.
    QCoro::Task<bool> sendText(QString text);
    // Copies the regular file into the store, sends it and stores the message.
    QCoro::Task<> sendFile(QUrl url);
    // One after another; a failure does not stop the rest.
    QCoro::Task<> sendFiles(QList<QUrl> urls);
    // The pasteboard's files, else its image as PNG, else its text.
    QCoro::Task<> sendCurrentClipboard();
    // Copies an opened file to Files/<sanitized id>/<name> through a temporary file, on a worker.
    // Throws FileError.
    QCoro::Task<StoredCopy> copyIntoStore(std::shared_ptr<FileManager::OpenedFile> source, QString id,
                                          QString name);
    // Asks where to save a copy of the message's file and writes it there.
    QCoro::Task<> saveFileAs(RoomMessage message);
    // Removes the message here at once, then tells the other devices.
    void deleteMessage(const RoomMessage& message);

    // Receiving, called for what other devices sent.
    void receiveIncomingText(const QString& id, Timestamp date, const TextPayload& payload, bool viaLAN);
    // Stores the file message and starts fetching its bytes: from the LAN server's staged upload when
    // there is one, else from the relay while the message has a key and has not expired.
    void receiveIncomingFile(const QString& id, Timestamp date, const FileMetadata& metadata,
                             const std::optional<QString>& fileKey, const std::optional<Timestamp>& expiresAt,
                             bool isExpired, bool viaLAN, const std::optional<QUrl>& stagedFileURL,
                             const RoomSession& session);

    // What LAN clients receive.
    // Every message that can be offered, sealed, oldest first.
    QList<WireMessage> historyWireMessages(const RoomSession& session) const;
    std::optional<WireMessage> wireMessage(const RoomMessage& message, const RoomSession& session) const;
    // The sealed bytes (ciphertext, then tag) of the file a LAN key or relay key names.
    std::optional<QByteArray> encryptedFileData(const QString& key, const RoomSession& session) const;

    // The LAN file key of a transfer message ("xfer-" and the id in lower case) and the nonce of
    // its file, derived from the id as given and the size; the bridge's announcements use the same.
    static QString lanFileKey(const QString& messageID);
    static QString lanFileIV(const QString& messageID, qint64 size, const QByteArray& roomKey);

Q_SIGNALS:
    void messagesChanged();
    void downloadDirectoryChanged();
    void isSendingChanged();
    void errorMessageChanged();

private:
    void setMessages(QList<RoomMessage> messages);
    void setDownloadDirectoryURL(const QUrl& folder);
    void setIsSending(bool sending);

    void load();
    std::optional<RoomMessage> message(const StoredMessage& entry) const;
    // The local file of a message when it is a regular file of exactly the size its metadata
    // names; the file is read only up to that size.
    std::optional<QByteArray> offeredFileBytes(const RoomMessage& message) const;
    bool offersFile(const RoomMessage& message) const;
    // The save folder as it may be used now: none when it lies inside the store's own folder.
    std::optional<QString> usableDownloadDirectory() const;

    static QCoro::Task<> tellDeletions(DeleteMessageHandler handler, QStringList ids);

    // The text a failure shows the user.
    static QString describe(const std::exception_ptr& error);
    void endSend(const std::exception_ptr& error);
    const RoomMessage* findMessage(const QString& id) const;

    // Writes the received content, given as a writer run on a worker against a new file, to its place:
    // this Mac's own files into the store, others' into the save folder under a free name, falling back
    // to the store. Returns the file written and its preview when one is due.
    struct ReceivedFile {
        QUrl url;
        std::optional<QByteArray> preview;
    };
    using ContentWriter = std::function<void(int descriptor)>;
    QCoro::Task<ReceivedFile> writeReceivedFile(ContentWriter writer, QString messageID,
                                                FileMetadata metadata, bool isMine);
    // Writes the file and completes its message, or ends its loading and shows why; whether it saved.
    QCoro::Task<bool> saveReceivedFile(ContentWriter writer, QString messageID, FileMetadata metadata);
    QCoro::Task<> receiveLANFile(QString messageID, FileMetadata metadata, QUrl encryptedFileURL,
                                 QByteArray key);
    QCoro::Task<> downloadCloudFile(QString messageID, QString fileKey, FileMetadata metadata);
    void finishReceivedFile(const QString& messageID, const ReceivedFile& file);
    void markLoadingFinished(const QString& messageID);

    QList<RoomMessage> m_messages;
    QUrl m_downloadDirectory;
    bool m_isSending = false;
    std::optional<QString> m_errorMessage;

    QUrl m_rootDirectory;
    QUrl m_filesDirectory;
    QUrl m_manifestURL;
    UserDefaults& m_defaults;
    Pasteboard& m_pasteboard;
    QString m_deviceID;
    QString m_deviceName;

    // Set when the manifest on disk holds entries that did not load: it is kept aside before the
    // first write replaces it.
    bool m_setAsideManifest = false;
};
