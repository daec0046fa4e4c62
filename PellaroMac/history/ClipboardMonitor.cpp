#include "history/ClipboardMonitor.h"

#include "platform/DeviceName.h"
#include "platform/FileDescriptors.h"
#include "platform/FileManager.h"
#include "platform/ImageDecoding.h"
#include "platform/Log.h"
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
#include <QImageReader>
#include <QThreadPool>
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
    bool failed = !FileDescriptors::writeAll(descriptor, contents);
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

// Safe on any thread: the worker builds clips with it too.
ClipboardClip makeClip(const ClipboardMonitor::Stamp& stamp, ClipboardClipKind kind,
                       const std::optional<QString>& text, const std::optional<QByteArray>& data,
                       const std::optional<QString>& fileName, const std::optional<QString>& mimeType) {
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    clip.createdAt = Timestamp::now();
    clip.updatedAt = clip.createdAt;
    clip.kind = kind;
    clip.text = text;
    clip.data = data;
    clip.fileName = fileName;
    clip.mimeType = mimeType;
    clip.sourceBundleID = stamp.sourceBundleID;
    clip.sourceAppName = stamp.sourceAppName;
    clip.sourceDevice = stamp.deviceName;
    clip.fingerprint = ClipboardClip::fingerprintFor(kind, text, data, fileName);
    clip.isPinned = false;
    clip.syncState = ClipboardSyncState::pending;
    return clip;
}

// One clip from one file: none for anything that is not a readable regular file in the limits. An
// image file becomes an image clip of PNG bytes when it decodes. Safe on any thread.
std::optional<ClipboardClip> fileClipAt(const QString& path, const ClipboardMonitor::Stamp& stamp) {
    const std::optional<QByteArray> contents =
        FileManager::readRegularFile(path, ClipboardClip::maximumDataByteCount);
    if (!contents)
        return std::nullopt;
    const QString fileName = QFileInfo(path).fileName();
    const std::optional<QString> mimeType = MimeTypes::forExtension(QFileInfo(fileName).suffix());
    if (MimeTypes::isImage(mimeType)) {
        if (const std::optional<QByteArray> png = ClipboardMonitor::pngData(*contents);
            png && png->size() <= ClipboardClip::maximumDataByteCount) {
            return makeClip(stamp, ClipboardClipKind::image, std::nullopt, png, fileName,
                            ClipboardMonitor::pngMimeType);
        }
    }
    return makeClip(stamp, ClipboardClipKind::file, std::nullopt, contents, fileName,
                    mimeType.value_or(ClipboardMonitor::fallbackMimeType));
}

// Whether the bytes start like an image Qt can read: an owner that calls anything "image/png"
// must not make an image clip whose paste offers junk.
bool looksLikeImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    return QImageReader(&buffer).canRead();
}

// A file the worker will read: a regular, readable file within the data limit, judged from its
// metadata alone so the main thread never reads its content.
std::optional<qint64> candidateFileSize(const QString& path) {
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > ClipboardClip::maximumDataByteCount || ::access(native.constData(), R_OK) != 0)
        return std::nullopt;
    return qint64(status.st_size);
}

} // namespace

ClipboardMonitor::ClipboardMonitor(Pasteboard& pasteboard, Workspace& workspace,
                                   ClipboardCapturePolicy policy)
    : policy(std::move(policy)), deviceName(DeviceName::hostName()), m_pasteboard(pasteboard),
      m_workspace(workspace), m_context(std::make_unique<QObject>()),
      m_pool(std::make_unique<QThreadPool>()) {
    // One at a time: large copies are read in the order they were made and hold one file in memory.
    m_pool->setMaxThreadCount(1);
    // Whatever is on the pasteboard before the monitor exists is never captured.
    m_lastChangeCount = m_pasteboard.changeCount();
    applicationDidActivate(m_workspace.frontmostApplication());
}

ClipboardMonitor::~ClipboardMonitor() {
    // Copies not yet begun are dropped; the one being read is waited for (a single file).
    m_pool->clear();
    m_pool->waitForDone();
    m_pasteboard.onChangeCountRise = nullptr;
}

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
    watchChanges();
    // The safety net: a change the announcement missed, and the only source on other platforms.
    m_timer->setInterval(pollIntervalMilliseconds);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { poll(); });
    m_timer->start();
}

void ClipboardMonitor::watchChanges() {
    if (m_settleTimer)
        return;
    m_settleTimer = std::make_unique<QTimer>();
    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(changeSettleMilliseconds);
    QObject::connect(m_settleTimer.get(), &QTimer::timeout, m_settleTimer.get(), [this] { poll(); });
    // Each announcement restarts the wait, so a burst of changes is read once, when it is over.
    m_pasteboard.onChangeCountRise = [timer = m_settleTimer.get()] { timer->start(); };
}

void ClipboardMonitor::poll() {
    const qint64 changeCount = m_pasteboard.changeCount();
    if (m_writing || changeCount == m_lastChangeCount)
        return;
    m_lastChangeCount = changeCount;
    if (isPaused)
        return;
    // One reading per change: its types are asked for once, and all of it within one deadline.
    Pasteboard::Reading reading = m_pasteboard.beginReading(captureLimits());
    if (reading.ownership() != 0 && reading.ownership() == m_lastOwnership)
        return;
    m_lastOwnership = reading.ownership();
    const QStringList types = reading.types();
    if (types.contains(clipIDPasteboardType))
        return;
    const std::optional<QString> source =
        m_lastExternalApplication ? m_lastExternalApplication->bundleIdentifier : std::nullopt;
    if (!policy.shouldCapture(types, source))
        return;
    capture(reading);
}

void ClipboardMonitor::applicationDidActivate(const std::optional<RunningApplication>& application) {
    const std::optional<QString> identifier = application ? application->bundleIdentifier : std::nullopt;
    if (identifier == std::optional<QString>(Workspace::currentApplicationIdentifier))
        return;
    m_lastExternalApplication = application;
}

Pasteboard::SizeLimits ClipboardMonitor::captureLimits() {
    // One byte over what a clip may hold: enough to tell a value over the limit, never more.
    Pasteboard::SizeLimits limits;
    limits.text = ClipboardClip::maximumTextByteCount + 1;
    limits.image = ClipboardClip::maximumDataByteCount + 1;
    limits.fileList = ClipboardClip::maximumDataByteCount + 1;
    return limits;
}

ClipboardMonitor::Stamp ClipboardMonitor::currentStamp() const {
    Stamp stamp;
    if (m_lastExternalApplication) {
        stamp.sourceBundleID = m_lastExternalApplication->bundleIdentifier;
        stamp.sourceAppName = m_lastExternalApplication->localizedName;
    }
    stamp.deviceName = deviceName;
    return stamp;
}

void ClipboardMonitor::capture(Pasteboard::Reading& reading) {
    const Stamp stamp = currentStamp();
    if (reading.types().contains(Pasteboard::fileURLType) && captureFiles(reading, stamp))
        return;
    if (captureImage(reading, stamp))
        return;
    if (const std::optional<QString> text = reading.string();
        text && !text->isEmpty() && text->toUtf8().size() <= ClipboardClip::maximumTextByteCount) {
        deliver({makeClip(stamp, ClipboardClip::kindForText(*text), text, std::nullopt, std::nullopt,
                          std::nullopt)});
    }
}

bool ClipboardMonitor::captureFiles(Pasteboard::Reading& reading, const Stamp& stamp) {
    QStringList paths;
    qint64 totalBytes = 0;
    qsizetype skipped = 0;
    for (const QUrl& url : reading.fileURLs()) {
        if (!url.isLocalFile())
            continue;
        if (paths.size() == maximumClipsPerCopy) {
            ++skipped;
            continue;
        }
        const QString path = url.toLocalFile();
        if (const std::optional<qint64> size = candidateFileSize(path)) {
            paths.append(path);
            totalBytes += *size;
        }
    }
    if (skipped > 0)
        qCInfo(logApplication) << "One copy offered" << paths.size() + skipped << "files; the first"
                               << maximumClipsPerCopy << "were kept and" << skipped << "skipped";
    if (paths.isEmpty())
        return false;

    if (totalBytes <= backgroundContentBytes) {
        QList<ClipboardClip> clips;
        for (const QString& path : std::as_const(paths)) {
            if (std::optional<ClipboardClip> clip = fileClipAt(path, stamp))
                clips.append(std::move(*clip));
        }
        if (clips.isEmpty())
            return false;
        deliver(std::move(clips));
        return true;
    }
    // One job per file, so memory holds one file at a time and each clip is stored as it is ready.
    for (const QString& path : std::as_const(paths)) {
        enqueue([path, stamp, prepare = prepareHandler]() -> QList<ClipboardClip> {
            std::optional<ClipboardClip> clip = fileClipAt(path, stamp);
            if (!clip)
                return {};
            if (prepare)
                prepare(*clip);
            return {std::move(*clip)};
        });
    }
    return true;
}

bool ClipboardMonitor::captureImage(Pasteboard::Reading& reading, const Stamp& stamp) {
    std::optional<QByteArray> png;
    if (reading.types().contains(Pasteboard::pngType)) {
        png = reading.data(Pasteboard::pngType);
        if (png && (png->isEmpty() || !looksLikeImage(*png)))
            png.reset();
    }
    std::optional<QImage> image;
    if (!png)
        image = reading.image();
    if (!png && !image)
        return false;

    const qint64 size = png ? png->size() : image->sizeInBytes();
    if (size <= backgroundContentBytes) {
        std::optional<QByteArray> bytes = png ? png : encodedPng(*image);
        if (!bytes || bytes->size() > ClipboardClip::maximumDataByteCount)
            return false;
        deliver({makeClip(stamp, ClipboardClipKind::image, std::nullopt, bytes, imageFileName, pngMimeType)});
        return true;
    }
    if (png && png->size() > ClipboardClip::maximumDataByteCount)
        return false;
    // The text is read now, while the pasteboard still holds this copy, for an image that turns out
    // too large once encoded.
    std::optional<QString> text = reading.string();
    if (text && (text->isEmpty() || text->toUtf8().size() > ClipboardClip::maximumTextByteCount))
        text.reset();
    enqueue([png, image, text, stamp, prepare = prepareHandler]() -> QList<ClipboardClip> {
        const std::optional<QByteArray> bytes = png ? png : encodedPng(*image);
        ClipboardClip clip;
        if (bytes && bytes->size() <= ClipboardClip::maximumDataByteCount)
            clip = makeClip(stamp, ClipboardClipKind::image, std::nullopt, bytes, imageFileName, pngMimeType);
        else if (text)
            clip = makeClip(stamp, ClipboardClip::kindForText(*text), text, std::nullopt, std::nullopt,
                            std::nullopt);
        else
            return {};
        if (prepare)
            prepare(clip);
        return {clip};
    });
    return true;
}

void ClipboardMonitor::deliver(QList<ClipboardClip> clips) {
    if (!m_slots.empty()) {
        // An earlier copy is still being read: this one waits its turn.
        auto slot = std::make_shared<Slot>();
        slot->done = true;
        slot->clips = std::move(clips);
        m_slots.push_back(std::move(slot));
        return;
    }
    for (const ClipboardClip& clip : clips) {
        if (onCapture)
            onCapture(clip);
    }
}

void ClipboardMonitor::enqueue(Job job) {
    auto slot = std::make_shared<Slot>();
    m_slots.push_back(slot);
    QObject* context = m_context.get();
    m_pool->start([this, context, slot, job = std::move(job)] {
        QList<ClipboardClip> clips = job();
        // Back on the main thread; dropped if the monitor (and with it the context) is gone.
        QMetaObject::invokeMethod(
            context,
            [this, slot, clips = std::move(clips)]() mutable {
                slot->clips = std::move(clips);
                slot->done = true;
                deliverReady();
            },
            Qt::QueuedConnection);
    });
}

void ClipboardMonitor::deliverReady() {
    while (!m_slots.empty() && m_slots.front()->done) {
        const std::shared_ptr<Slot> slot = m_slots.front();
        m_slots.pop_front();
        for (const ClipboardClip& clip : std::as_const(slot->clips)) {
            if (onCapture)
                onCapture(clip);
        }
    }
}

std::optional<QByteArray> ClipboardMonitor::pngData(const QByteArray& imageBytes) {
    const QImage image = ImageDecoding::decode(imageBytes);
    return image.isNull() ? std::nullopt : encodedPng(image);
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
