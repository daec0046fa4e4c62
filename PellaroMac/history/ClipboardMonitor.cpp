#include "history/ClipboardMonitor.h"

#include "platform/FileManager.h"
#include "platform/ImageDecoding.h"
#include "platform/MimeType.h"
#include "platform/MimeTypes.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"
#include "platform/UuidText.h"
#include "platform/Workspace.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <QSysInfo>
#include <QTimer>
#include <QVariant>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the file exclusively with mode 0600 and writes all of it; nothing is left behind on failure.
bool writeNewPrivateFile(const QString& path, const QByteArray& contents) {
    const QByteArray native = QFile::encodeName(path);
    const int descriptor =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    qsizetype written = 0;
    bool failed = false;
    while (written < contents.size()) {
        const ssize_t count =
            ::write(descriptor, contents.constData() + written, size_t(contents.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            failed = true;
            break;
        }
        written += count;
    }
    if (::close(descriptor) != 0)
        failed = true;
    if (failed)
        ::unlink(native.constData());
    return !failed;
}

std::optional<QByteArray> encodedPng(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

QString defaultDeviceName() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? ClipboardMonitor::fallbackDeviceName : host;
}

} // namespace

ClipboardMonitor::ClipboardMonitor(Pasteboard& pasteboard, Workspace& workspace,
                                   ClipboardCapturePolicy policy)
    : policy(std::move(policy)), deviceName(defaultDeviceName()), m_pasteboard(pasteboard),
      m_workspace(workspace) {
    // Whatever is on the pasteboard before the monitor exists is never captured.
    m_lastChangeCount = m_pasteboard.changeCount();
    applicationDidActivate(m_workspace.frontmostApplication());
}

ClipboardMonitor::~ClipboardMonitor() = default;

void ClipboardMonitor::start() {
    if (m_timer)
        return;
    m_timer = std::make_unique<QTimer>();
    // The timer is the handlers' context: they end with the monitor, never calling into a dead one.
    m_activationObserver = m_workspace.notificationCenter().addObserver(
        Workspace::didActivateApplicationNotification, m_timer.get(), [this](const QVariant& object) {
            applicationDidActivate(object.canConvert<RunningApplication>()
                                       ? std::optional<RunningApplication>(object.value<RunningApplication>())
                                       : std::nullopt);
        });
    m_timer->setInterval(pollIntervalMilliseconds);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { poll(); });
    m_timer->start();
}

void ClipboardMonitor::poll() {
    const qint64 changeCount = m_pasteboard.changeCount();
    if (m_writing || changeCount == m_lastChangeCount)
        return;
    m_lastChangeCount = changeCount;
    if (isPaused)
        return;
    const QStringList types = m_pasteboard.types();
    if (types.contains(clipIDPasteboardType))
        return;
    const std::optional<QString> source =
        m_lastExternalApplication ? m_lastExternalApplication->bundleIdentifier : std::nullopt;
    if (!policy.shouldCapture(types, source))
        return;
    const QList<ClipboardClip> clips = readClips(types);
    for (const ClipboardClip& clip : clips) {
        if (onCapture)
            onCapture(clip);
    }
}

void ClipboardMonitor::applicationDidActivate(const std::optional<RunningApplication>& application) {
    const std::optional<QString> identifier = application ? application->bundleIdentifier : std::nullopt;
    if (identifier == std::optional<QString>(Workspace::currentApplicationIdentifier))
        return;
    m_lastExternalApplication = application;
}

QList<ClipboardClip> ClipboardMonitor::readClips(const QStringList& types) const {
    const std::optional<QString> sourceBundleID =
        m_lastExternalApplication ? m_lastExternalApplication->bundleIdentifier : std::nullopt;
    const std::optional<QString> sourceAppName =
        m_lastExternalApplication ? m_lastExternalApplication->localizedName : std::nullopt;

    if (types.contains(Pasteboard::fileURLType)) {
        QList<ClipboardClip> clips;
        for (const QUrl& url : m_pasteboard.fileURLs()) {
            if (std::optional<ClipboardClip> clip = fileClip(url, sourceBundleID, sourceAppName))
                clips.append(std::move(*clip));
        }
        if (!clips.isEmpty())
            return clips;
    }

    if (const std::optional<QByteArray> image = readImageData(types);
        image && image->size() <= ClipboardClip::maximumDataByteCount) {
        return {makeClip(ClipboardClipKind::image, std::nullopt, image, imageFileName, pngMimeType,
                         sourceBundleID, sourceAppName)};
    }

    if (const std::optional<QString> text = m_pasteboard.string();
        text && !text->isEmpty() && text->toUtf8().size() <= ClipboardClip::maximumTextByteCount) {
        return {makeClip(ClipboardClip::kindForText(*text), text, std::nullopt, std::nullopt, std::nullopt,
                         sourceBundleID, sourceAppName)};
    }
    return {};
}

std::optional<QByteArray> ClipboardMonitor::readImageData(const QStringList& types) const {
    if (types.contains(Pasteboard::pngType)) {
        if (std::optional<QByteArray> png = m_pasteboard.data(Pasteboard::pngType); png && !png->isEmpty())
            return png;
    }
    const std::optional<QImage> image = m_pasteboard.image();
    return image ? encodedPng(*image) : std::nullopt;
}

std::optional<ClipboardClip> ClipboardMonitor::fileClip(const QUrl& url,
                                                        const std::optional<QString>& sourceBundleID,
                                                        const std::optional<QString>& sourceAppName) const {
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const std::optional<QByteArray> contents =
        FileManager::readRegularFile(path, ClipboardClip::maximumDataByteCount);
    if (!contents)
        return std::nullopt;
    const QString fileName = QFileInfo(path).fileName();
    const std::optional<QString> mimeType = mimeTypeForExtension(QFileInfo(fileName).suffix());
    if (MimeTypes::isImage(mimeType)) {
        if (const std::optional<QByteArray> png = pngData(*contents);
            png && png->size() <= ClipboardClip::maximumDataByteCount) {
            return makeClip(ClipboardClipKind::image, std::nullopt, png, fileName, pngMimeType,
                            sourceBundleID, sourceAppName);
        }
    }
    return makeClip(ClipboardClipKind::file, std::nullopt, contents, fileName,
                    mimeType.value_or(fallbackMimeType), sourceBundleID, sourceAppName);
}

std::optional<QByteArray> ClipboardMonitor::pngData(const QByteArray& imageBytes) {
    const QImage image = ImageDecoding::decode(imageBytes);
    return image.isNull() ? std::nullopt : encodedPng(image);
}

ClipboardClip ClipboardMonitor::makeClip(ClipboardClipKind kind, const std::optional<QString>& text,
                                         const std::optional<QByteArray>& data,
                                         const std::optional<QString>& fileName,
                                         const std::optional<QString>& mimeType,
                                         const std::optional<QString>& sourceBundleID,
                                         const std::optional<QString>& sourceAppName) const {
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    clip.createdAt = Timestamp::now();
    clip.updatedAt = clip.createdAt;
    clip.kind = kind;
    clip.text = text;
    clip.data = data;
    clip.fileName = fileName;
    clip.mimeType = mimeType;
    clip.sourceBundleID = sourceBundleID;
    clip.sourceAppName = sourceAppName;
    clip.sourceDevice = deviceName;
    clip.fingerprint = ClipboardClip::fingerprintFor(kind, text, data, fileName);
    clip.isPinned = false;
    clip.syncState = ClipboardSyncState::pending;
    return clip;
}

QString ClipboardMonitor::temporaryFolder() {
    return Paths::privateTemporary() + QLatin1Char('/') + temporaryFolderName;
}

void ClipboardMonitor::removeTemporaryFiles() {
    QDir folder(temporaryFolder());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        folder.remove(name);
}

std::optional<QString> ClipboardMonitor::writeTemporaryFile(const QByteArray& data,
                                                            const QString& fileName) const {
    const QString folder = temporaryFolder();
    // A failure here shows as a failed write of the file itself.
    Paths::ensurePrivateFolder(folder);
    const QString path = folder + QLatin1Char('/') + uuidText(QUuid::createUuid()) + QLatin1Char('-') +
                         QFileInfo(fileName).fileName();
    if (!writeNewPrivateFile(path, data))
        return std::nullopt;
    return path;
}

bool ClipboardMonitor::write(const ClipboardClip& clip) {
    Pasteboard::Item item;
    item.setData(clipIDPasteboardType, uuidText(clip.id).toUtf8());
    std::optional<QString> temporaryFile;
    switch (clip.kind) {
    case ClipboardClipKind::text:
    case ClipboardClipKind::link:
        if (!clip.text)
            return false;
        item.setString(*clip.text);
        if (clip.kind == ClipboardClipKind::link)
            item.setURLString(*clip.text);
        break;
    case ClipboardClipKind::image:
        if (!clip.data)
            return false;
        item.setData(Pasteboard::pngType, *clip.data);
        break;
    case ClipboardClipKind::file:
        if (!clip.data || !clip.fileName)
            return false;
        temporaryFile = writeTemporaryFile(*clip.data, *clip.fileName);
        if (!temporaryFile)
            return false;
        item.setFileURL(QUrl::fromLocalFile(*temporaryFile));
        break;
    }

    // A write may turn the event loop; a poll in between would take our own change for another's.
    m_writing = true;
    const bool written = m_pasteboard.write(item);
    m_writing = false;
    m_lastChangeCount = m_pasteboard.changeCount();
    if (temporaryFile) {
        // The folder lives in memory: keep only the copy the pasteboard refers to now.
        if (!written) {
            QFile::remove(*temporaryFile);
        } else {
            QDir folder(temporaryFolder());
            const QString keep = QFileInfo(*temporaryFile).fileName();
            for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                if (name != keep)
                    folder.remove(name);
            }
        }
    }
    return written;
}
