#pragma once

#include "history/ClipboardCapturePolicy.h"
#include "history/ClipboardClip.h"
#include "platform/NotificationCenter.h"
#include "platform/RunningApplication.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class Pasteboard;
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
    static inline const QString fallbackDeviceName = QStringLiteral("Mac");
    static constexpr int pollIntervalMilliseconds = 450;

    ClipboardMonitor(Pasteboard& pasteboard, Workspace& workspace, ClipboardCapturePolicy policy);
    ~ClipboardMonitor();
    ClipboardMonitor(const ClipboardMonitor&) = delete;
    ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

    std::function<void(const ClipboardClip&)> onCapture;
    // While true, changes are consumed without capture.
    bool isPaused = false;
    // Replaced whole by the owner.
    ClipboardCapturePolicy policy;
    // The name captured clips carry as their device; the host name until the owner sets another.
    QString deviceName;

    // Follows activations and polls every 0.45 s from now on; a second call changes nothing.
    void start();
    bool isStarted() const { return m_timer != nullptr; }
    // One polling step.
    void poll();
    void applicationDidActivate(const std::optional<RunningApplication>& application);
    QList<ClipboardClip> readClips(const QStringList& types) const;
    // One clip from one file URL; none for anything that is not a readable regular file in the limits.
    std::optional<ClipboardClip> fileClip(const QUrl& url, const std::optional<QString>& sourceBundleID,
                                          const std::optional<QString>& sourceAppName) const;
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

private:
    std::optional<QByteArray> readImageData(const QStringList& types) const;
    ClipboardClip makeClip(ClipboardClipKind kind, const std::optional<QString>& text,
                           const std::optional<QByteArray>& data, const std::optional<QString>& fileName,
                           const std::optional<QString>& mimeType,
                           const std::optional<QString>& sourceBundleID,
                           const std::optional<QString>& sourceAppName) const;
    std::optional<QString> writeTemporaryFile(const QByteArray& data, const QString& fileName) const;

    Pasteboard& m_pasteboard;
    Workspace& m_workspace;
    std::unique_ptr<QTimer> m_timer;
    qint64 m_lastChangeCount = 0;
    std::optional<RunningApplication> m_lastExternalApplication;
    std::optional<NotificationCenter::Token> m_activationObserver;
    bool m_writing = false;
};
