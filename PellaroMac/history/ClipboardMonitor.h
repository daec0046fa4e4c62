#pragma once

#include "history/ClipboardCapturePolicy.h"
#include "history/ClipboardClip.h"
#include "platform/NotificationCenter.h"
#include "platform/Pasteboard.h"
#include "platform/RunningApplication.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;
class QTimer;
class Workspace;

// Watches the general pasteboard and turns each change it may keep into clips; follows which
// application the user last worked in; writes chosen clips back, marked so they are never captured
// again. Runs on the main thread for the life of the process.
class ClipboardMonitor final {
public:
    // Carries the written clip's identifier; only its presence is ever checked.
    static inline const QString clipIDPasteboardType = QStringLiteral("com.brisden.pellaro.clip-id");
    // The folder under the private temporary folder that holds file clips written back.
    static inline const QString temporaryFolderName = QStringLiteral("PellaroPasteboard");
    static inline const QString imageFileName = QStringLiteral("Clipboard Image.png");
    static inline const QString pngMimeType = QStringLiteral("image/png");
    static inline const QString fallbackMimeType = QStringLiteral("application/octet-stream");
    static constexpr int pollIntervalMilliseconds = 450;
    // A change is read this long after the pasteboard announces it, so an owner that offers several
    // types has offered them all.
    static constexpr int changeSettleMilliseconds = 20;
    // One copy makes at most this many clips; one copy of thousands of files must not push the
    // whole history out.
    static constexpr int maximumClipsPerCopy = 100;
    // Copies whose content exceeds this are read, converted and fingerprinted on a worker thread,
    // one clip at a time, and handed on in the order they were copied.
    static constexpr qsizetype backgroundContentBytes = qsizetype(1) * 1024 * 1024;

    ClipboardMonitor(Pasteboard& pasteboard, Workspace& workspace, ClipboardCapturePolicy policy);
    ~ClipboardMonitor();
    ClipboardMonitor(const ClipboardMonitor&) = delete;
    ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

    std::function<void(const ClipboardClip&)> onCapture;
    // Called on the worker thread with each large clip before it is handed to onCapture, so the
    // owner can do its own heavy work on that content (sealing it) away from the main thread too.
    std::function<void(const ClipboardClip&)> prepareHandler;
    // While true, changes are consumed without capture.
    bool isPaused = false;
    // Replaced whole by the owner.
    ClipboardCapturePolicy policy;
    // The name captured clips carry as their device; the host name until the owner sets another.
    QString deviceName;

    // Follows activations, reads each change shortly after the pasteboard announces it, and polls
    // every 0.45 s as a safety net; a second call changes nothing.
    void start();
    bool isStarted() const { return m_timer != nullptr; }
    // Reads on each change the pasteboard announces, without the poll (start() does this too).
    void watchChanges();
    // One polling step.
    void poll();
    void applicationDidActivate(const std::optional<RunningApplication>& application);
    // Whether captures are still being read on the worker thread.
    bool hasPendingCaptures() const { return !m_slots.empty(); }
    // The bounds capture reads the pasteboard with.
    static Pasteboard::SizeLimits captureLimits();
    // Places the clip on the pasteboard with the marker. Returns whether the pasteboard now holds it;
    // on failure the pasteboard is left as it was.
    bool write(const ClipboardClip& clip);

    qint64 lastChangeCount() const { return m_lastChangeCount; }
    const std::optional<RunningApplication>& lastExternalApplication() const {
        return m_lastExternalApplication;
    }

    // The folder file clips are written to.
    static QString temporaryFolder();
    // Removes every file of that folder. Without a runtime folder it lies under the cache folder,
    // where copies of the user's files would otherwise outlive the program.
    static void removeTemporaryFiles();
    // PNG bytes of an encoded image; none when the bytes are no readable image.
    static std::optional<QByteArray> pngData(const QByteArray& imageBytes);

    // What every clip of one copy carries besides its content.
    struct Stamp {
        std::optional<QString> sourceBundleID;
        std::optional<QString> sourceAppName;
        QString deviceName;
    };

private:
    // The clips of one copy, handed on once every earlier copy's have been.
    struct Slot {
        bool done = false;
        QList<ClipboardClip> clips;
    };
    using Job = std::function<QList<ClipboardClip>()>;

    // Everything of the change is read here, on the main thread, through its one reading; only the
    // reading of large files and the encoding of large images go to the worker.
    void capture(Pasteboard::Reading& reading);
    bool captureFiles(Pasteboard::Reading& reading, const Stamp& stamp);
    bool captureImage(Pasteboard::Reading& reading, const Stamp& stamp);
    void deliver(QList<ClipboardClip> clips);
    void enqueue(Job job);
    void deliverReady();
    Stamp currentStamp() const;
    std::optional<QString> writeTemporaryFile(const QByteArray& data, const QString& fileName) const;

    Pasteboard& m_pasteboard;
    Workspace& m_workspace;
    std::unique_ptr<QTimer> m_timer;
    std::unique_ptr<QTimer> m_settleTimer;
    std::deque<std::shared_ptr<Slot>> m_slots;
    // Owns the worker's deliveries: they are dropped once the monitor is gone.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QThreadPool> m_pool;
    qint64 m_lastChangeCount = 0;
    // The copy the last reading found: a change announced after an earlier reading already read
    // the copy that followed it is not read twice.
    quint64 m_lastOwnership = 0;
    std::optional<RunningApplication> m_lastExternalApplication;
    std::optional<NotificationCenter::Token> m_activationObserver;
    bool m_writing = false;
};
