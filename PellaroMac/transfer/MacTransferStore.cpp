/*
 * Keeps the message list, the save folder and the state shown to the user, and ties them to the
 * disk and the settings. The setters assign first and then emit, so a slot reads the new value.
 * List changes are made on a copy that setMessages swaps in whole. Stored files go before the list
 * without them is published; removeMessage and clearAll then write the manifest, while upsert
 * leaves that to its caller. The save folder is compared with the store's folder both when it is
 * chosen and when it is opened.
 */
#include "transfer/MacTransferStore.h"

#include "platform/FileManager.h"
#include "platform/FilePath.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFileDialog>
#include <algorithm>

namespace {

QUrl folderURL(const QString& path) {
    return QUrl::fromLocalFile(FilePath::standardized(path));
}

// The save folder a stored setting names: a plain absolute path, taken as stored once it is not
// blank. Anything else means the default.
std::optional<QUrl> storedDownloadDirectory(const UserDefaults& defaults) {
    const std::optional<QString> stored = defaults.stringValue(MacTransferStore::downloadDirectoryKey);
    if (!stored || stored->trimmed().isEmpty())
        return std::nullopt;
    // A path such as "~/Files" is refused too, since nothing here expands the tilde.
    if (!stored->startsWith(QLatin1Char('/'))) {
        qCWarning(logTransfer) << "Ignoring a save folder that is not an absolute path";
        return std::nullopt;
    }
    return folderURL(*stored);
}

std::optional<QString> askForSaveLocation(QString suggestedPath) {
    const QString chosen = QFileDialog::getSaveFileName(nullptr, QString(), suggestedPath);
    // A cancelled dialog returns an empty string.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

// Whether the folder is the store's own folder or lies inside it, once links are resolved.
bool isStoreFolderOrInside(const QString& folder, const QUrl& root) {
    // Comparing the paths as written would miss a link elsewhere that leads into the store.
    const QString resolvedFolder = FilePath::resolved(folder);
    const QString resolvedRoot = FilePath::resolved(root.toLocalFile());
    return resolvedFolder == resolvedRoot || FilePath::liesInside(resolvedFolder, resolvedRoot);
}

} // namespace

MacTransferStore::MacTransferStore(QString deviceID, QString deviceName, std::optional<QUrl> rootDirectory,
                                   std::optional<QUrl> downloadDirectory, UserDefaults& defaults,
                                   Pasteboard& pasteboard, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_pasteboard(pasteboard), m_deviceID(std::move(deviceID)),
      m_deviceName(std::move(deviceName)) {
    saveLocationProvider = askForSaveLocation;
    const QString root = rootDirectory ? rootDirectory->toLocalFile()
                                       : FilePath::appending(Paths::applicationSupport(), transferFolderName);
    // The root comes first because the files folder and the manifest path are built from it.
    m_rootDirectory = folderURL(root);
    m_filesDirectory = folderURL(FilePath::appending(m_rootDirectory.toLocalFile(), filesFolderName));
    m_manifestURL = QUrl::fromLocalFile(FilePath::appending(m_rootDirectory.toLocalFile(), manifestFileName));

    // A folder passed in wins over the stored setting and is not written to it. Neither is
    // compared with the store's folder here; usableDownloadDirectory does that at the time of use.
    if (downloadDirectory)
        m_downloadDirectory = folderURL(downloadDirectory->toLocalFile());
    else
        m_downloadDirectory = storedDownloadDirectory(m_defaults).value_or(defaultDownloadDirectory());

    // Both folders hold what phones sent: nobody else on the machine may read them.
    if (!Paths::ensurePrivateFolder(m_rootDirectory.toLocalFile()) ||
        !Paths::ensurePrivateFolder(m_filesDirectory.toLocalFile()))
        qCWarning(logTransfer) << "Could not create the transfer folder" << m_filesDirectory.toLocalFile();

    // Loading comes last, once the paths are set and the folders have been prepared.
    load();
}

MacTransferStore::~MacTransferStore() = default;

void MacTransferStore::setMessages(QList<RoomMessage> messages) {
    m_messages = std::move(messages);
    Q_EMIT messagesChanged();
}

// Changes only the value in memory; the callers keep the stored setting in step.
void MacTransferStore::setDownloadDirectoryURL(const QUrl& folder) {
    m_downloadDirectory = folder;
    Q_EMIT downloadDirectoryChanged();
}

// The signal goes out even when the value stays the same, so a slot must not answer it by setting
// the value again unconditionally.
void MacTransferStore::setIsSending(bool sending) {
    m_isSending = sending;
    Q_EMIT isSendingChanged();
}

void MacTransferStore::setErrorMessage(const std::optional<QString>& message) {
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void MacTransferStore::upsert(const RoomMessage& message) {
    // m_messages stays untouched until the swap, so a message reference that points into it
    // remains valid throughout.
    QList<RoomMessage> updated = m_messages;
    const auto existing = std::find_if(updated.begin(), updated.end(),
                                       [&](const RoomMessage& other) { return other.id == message.id; });
    // A replaced message keeps its position even when its timestamp differs; sorting happens only
    // on an insert.
    if (existing != updated.end()) {
        *existing = message;
        setMessages(std::move(updated));
        return;
    }
    updated.append(message);
    // The stable sort keeps messages with equal timestamps in the order they arrived.
    std::stable_sort(updated.begin(), updated.end(),
                     [](const RoomMessage& a, const RoomMessage& b) { return a.timestamp < b.timestamp; });
    if (updated.size() > messageLimit) {
        // With 200 messages held, one more makes 201, so excess is 1 and the entry at index 0
        // goes. A new message older than all the others is itself the one dropped, along with its
        // file.
        const qsizetype excess = updated.size() - messageLimit;
        for (qsizetype index = 0; index < excess; ++index)
            removeStoredFile(updated.at(index).localFileURL);
        updated.remove(0, excess);
    }
    setMessages(std::move(updated));
}

void MacTransferStore::removeMessage(const QString& id) {
    const auto first = std::find_if(m_messages.cbegin(), m_messages.cend(),
                                    [&](const RoomMessage& message) { return message.id == id; });
    if (first != m_messages.cend()) {
        removeStoredFile(first->localFileURL);
        // Removing from a copy leaves m_messages intact, so an id that refers to a string inside
        // it can still be compared for every entry.
        QList<RoomMessage> remaining = m_messages;
        remaining.removeIf([&](const RoomMessage& message) { return message.id == id; });
        setMessages(std::move(remaining));
    }
    // The manifest is written even when no message has the id.
    persist();
}

void MacTransferStore::clearAll() {
    // The ids are gathered now because the list is already empty when the deletions are told.
    QStringList ids;
    ids.reserve(m_messages.size());
    for (const RoomMessage& message : std::as_const(m_messages)) {
        ids.append(message.id);
        removeStoredFile(message.localFileURL);
    }
    setMessages({});
    persist();
    // The handler is checked and copied only after the local clearing is done, so nothing it does
    // can hold that up. Without a handler the clearing stays local.
    if (deleteMessageHandler)
        tellDeletions(deleteMessageHandler, std::move(ids));
}

// Static, with its parameters taken by value: they live in the coroutine's frame, so the run goes
// on with the same handler and ids even if the store replaces its handler or is destroyed between
// two deletions.
QCoro::Task<> MacTransferStore::tellDeletions(DeleteMessageHandler handler, QStringList ids) {
    for (const QString& id : std::as_const(ids)) {
        try {
            co_await handler(id);
        } catch (...) {
            // The handler reports nothing by contract; one that throws must not stop the others.
        }
    }
}

QUrl MacTransferStore::defaultDownloadDirectory() {
    return folderURL(FilePath::appending(Paths::downloads(), saveFolderName));
}

// Compares paths, not the presence of a setting: choosing the default folder by hand does not
// count as custom.
bool MacTransferStore::isUsingCustomDownloadDirectory() const {
    return FilePath::standardized(m_downloadDirectory.toLocalFile()) !=
           FilePath::standardized(defaultDownloadDirectory().toLocalFile());
}

bool MacTransferStore::setDownloadDirectory(const QUrl& folder) {
    if (!folder.isLocalFile() || !folder.toLocalFile().startsWith(QLatin1Char('/')))
        return false;
    // The standardized path is used for the check, the published value and the setting alike, so
    // all three agree.
    const QString path = FilePath::standardized(folder.toLocalFile());
    // With the store at /x/Transfer, /x/Transfer/Files is refused, while its parent /x is
    // accepted.
    if (isStoreFolderOrInside(path, m_rootDirectory))
        return false;
    setDownloadDirectoryURL(QUrl::fromLocalFile(path));
    m_defaults.setString(downloadDirectoryKey, path);
    return true;
}

void MacTransferStore::resetDownloadDirectory() {
    // With the key gone, the next start falls back to the default as well.
    m_defaults.remove(downloadDirectoryKey);
    setDownloadDirectoryURL(defaultDownloadDirectory());
}

std::optional<QString> MacTransferStore::usableDownloadDirectory() const {
    // Links may have changed since the folder was chosen, or the setting was written by hand.
    const QString path = m_downloadDirectory.toLocalFile();
    if (isStoreFolderOrInside(path, m_rootDirectory))
        return std::nullopt;
    return path;
}

void MacTransferStore::openDownloadDirectory() {
    const std::optional<QString> folder = usableDownloadDirectory();
    if (!folder)
        return;
    // A failure is only logged, and the folder is still handed to the file manager.
    if (const int error = FileManager::createFolders(*folder); error != 0)
        qCWarning(logTransfer) << "Could not create the save folder:" << qt_error_string(error);
    FileManager::openFolder(*folder);
}
