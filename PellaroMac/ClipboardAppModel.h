#pragma once

#include "history/ClipboardClip.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/PellaroRelease.h"
#include "sync/ClipboardSyncCoordinator.h"
#include "sync/ClipboardSyncCoordinatorSettings.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>

class ClipboardHistoryStore;
class ClipboardMonitor;
class GlobalHotKeyController;
class LoginItem;
class MacTransferStore;
struct RunningApplication;
class Pasteboard;
class UpdateChecker;
class Workspace;

// The one central object of the program: the state the views watch, the settings, and the owner of
// every long-lived service. main() creates it after QApplication and destroys it before; shared()
// hands out that instance. Everything runs on the main thread.
class ClipboardAppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ClipboardClip> clips READ clips NOTIFY clipsChanged)
    Q_PROPERTY(ClipboardSyncCoordinator::Status syncStatus READ syncStatus NOTIFY syncStatusChanged)
    Q_PROPERTY(ClipboardSyncCoordinator::LocalServerInfo localServerInfo READ localServerInfo NOTIFY
                   localServerInfoChanged)
    Q_PROPERTY(bool cloudSyncEnabled READ cloudSyncEnabled NOTIFY cloudSyncEnabledChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY isPausedChanged)
    Q_PROPERTY(bool automaticallyCopyRemote READ automaticallyCopyRemote WRITE setAutomaticallyCopyRemote
                   NOTIFY automaticallyCopyRemoteChanged)
    Q_PROPERTY(std::optional<QString> alertMessage READ alertMessage WRITE setAlertMessage NOTIFY
                   alertMessageChanged)
    Q_PROPERTY(bool needsAccessibilityPermission READ needsAccessibilityPermission WRITE
                   setNeedsAccessibilityPermission NOTIFY needsAccessibilityPermissionChanged)
    Q_PROPERTY(bool showingOnboarding READ showingOnboarding NOTIFY showingOnboardingChanged)
    Q_PROPERTY(bool accessibilityTrusted READ accessibilityTrusted WRITE setAccessibilityTrusted NOTIFY
                   accessibilityTrustedChanged)
    Q_PROPERTY(QString syncCode READ syncCode WRITE setSyncCode NOTIFY syncCodeChanged)
    Q_PROPERTY(int retentionDays READ retentionDays WRITE setRetentionDays NOTIFY retentionDaysChanged)
    Q_PROPERTY(int maximumHistoryCount READ maximumHistoryCount WRITE setMaximumHistoryCount NOTIFY
                   maximumHistoryCountChanged)
    Q_PROPERTY(QStringList excludedBundleIDs READ excludedBundleIDs NOTIFY excludedBundleIDsChanged)
    Q_PROPERTY(
        std::optional<PellaroRelease> availableRelease READ availableRelease NOTIFY availableReleaseChanged)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY launchAtLoginEnabledChanged)

public:
    // An application that may be put on the ignored list, identified by its bundle identifier (on
    // this desktop, its desktop-entry identifier).
    struct SourceApplication {
        QString bundleIdentifier;
        QString name;
        QIcon icon;

        const QString& id() const { return bundleIdentifier; }
    };

    // Settings keys in the user defaults.
    static inline const QString cloudSyncEnabledKey = QStringLiteral("cloudSyncEnabled");
    static inline const QString automaticallyCopyRemoteKey = QStringLiteral("automaticallyCopyRemote");
    static inline const QString retentionDaysKey = QStringLiteral("retentionDays");
    static inline const QString maximumHistoryCountKey = QStringLiteral("maximumHistoryCount");
    static inline const QString excludedBundleIDsKey = QStringLiteral("excludedBundleIDs");
    static inline const QString isCapturePausedKey = QStringLiteral("isCapturePaused");
    static inline const QString deviceIDKey = QStringLiteral("deviceID");
    static inline const QString cloudHistoryCursorKey = QStringLiteral("cloudHistoryCursorV1");
    static inline const QString hasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboardingV1");
    static inline const QString hasMigratedToPersistentVaultKey =
        QStringLiteral("hasMigratedToPersistentVaultV1");

    static inline const QString resetOnboardingArgument = QStringLiteral("--reset-onboarding");
    // The theme icon of an application that has none of its own.
    static inline const QString genericApplicationIconName = QStringLiteral("application-x-executable");

    static constexpr bool defaultAutomaticallyCopyRemote = true;
    static constexpr int defaultRetentionDays = 30;
    static constexpr int defaultMaximumHistoryCount = 5000;
    // The length of the list the views get.
    static constexpr int clipListLimit = 500;
    // The clips a phone joining over the LAN receives.
    static constexpr int lanHistoryLimit = 200;
    static constexpr int pasteDelayMilliseconds = 120;
    // How much longer the paste waits for the window meant to come forward after that delay.
    static constexpr int pasteTargetWaitMilliseconds = 1000;
    static constexpr int accessibilityRecheckMilliseconds = 800;
    // Rows one pruning step removes before the event loop turns again.
    static constexpr qsizetype pruneBatchRows = 100;

    // The instance main() made. There is exactly one while the application runs.
    static ClipboardAppModel& shared();
    // The same instance, or none before main() made it and after it was destroyed.
    static ClipboardAppModel* sharedIfAlive();

    // Builds the services in order and restores the persisted state. `arguments` are the process's
    // command line. Throws the history store's error (ClipboardHistoryStoreError or
    // LocalDataCipherError) when the history cannot be opened: the program cannot go on without it.
    // `syncSettings` are the sync coordinator's: the relay endpoint and its waits.
    explicit ClipboardAppModel(const QStringList& arguments = QCoreApplication::arguments(),
                               ClipboardSyncCoordinatorSettings syncSettings = {}, QObject* parent = nullptr);
    ~ClipboardAppModel() override;

    // Published state.
    const QList<ClipboardClip>& clips() const { return m_clips; }
    ClipboardSyncCoordinator::Status syncStatus() const { return m_syncStatus; }
    ClipboardSyncCoordinator::LocalServerInfo localServerInfo() const { return m_localServerInfo; }
    bool cloudSyncEnabled() const { return m_cloudSyncEnabled; }
    bool isPaused() const { return m_isPaused; }
    void setIsPaused(bool paused);
    bool automaticallyCopyRemote() const { return m_automaticallyCopyRemote; }
    void setAutomaticallyCopyRemote(bool value);
    const std::optional<QString>& alertMessage() const { return m_alertMessage; }
    void setAlertMessage(const std::optional<QString>& message);
    bool needsAccessibilityPermission() const { return m_needsAccessibilityPermission; }
    void setNeedsAccessibilityPermission(bool value);
    bool showingOnboarding() const { return m_showingOnboarding; }
    bool accessibilityTrusted() const { return m_accessibilityTrusted; }
    void setAccessibilityTrusted(bool value);
    const QString& syncCode() const { return m_syncCode; }
    void setSyncCode(const QString& code);
    int retentionDays() const { return m_retentionDays; }
    void setRetentionDays(int days);
    int maximumHistoryCount() const { return m_maximumHistoryCount; }
    void setMaximumHistoryCount(int count);
    const QStringList& excludedBundleIDs() const { return m_excludedBundleIDs; }
    const std::optional<PellaroRelease>& availableRelease() const { return m_availableRelease; }
    bool launchAtLoginEnabled() const { return m_launchAtLoginEnabled; }

    // The identifier this installation goes by on the user's other devices; fixed once made.
    const QString& deviceID() const { return m_deviceID; }
    const QString& deviceName() const { return m_deviceName; }

    // Services, owned for the life of the model.
    ClipboardHistoryStore& history() const { return *m_history; }
    ClipboardMonitor& monitor() const { return *m_monitor; }
    // The general pasteboard the monitor watches; views write copies of their own through it.
    Pasteboard& pasteboard() const { return *m_pasteboard; }
    Workspace& workspace() const { return *m_workspace; }
    GlobalHotKeyController& hotKey() const { return *m_hotKey; }
    UpdateChecker& updateChecker() const { return *m_updateChecker; }
    ClipboardSyncCoordinator& sync() const { return *m_sync; }
    MacTransferStore& transfer() const { return *m_transfer; }

    // History.
    // Reads the newest clips (pinned first) into `clips`; a failure keeps the old list and is shown.
    void reloadClips();
    // Stores a clip just read from the pasteboard, in place of an earlier copy of the same content.
    void handleCapturedClip(const ClipboardClip& clip);
    void togglePin(const ClipboardClip& clip);
    void deleteClip(const ClipboardClip& clip);
    void pruneHistory();

    // Accessibility and paste.
    void refreshAccessibility();
    void requestAccessibilityPermission();
    // Waits for the window the paste means to reach to come forward, then sends Ctrl+V only when the
    // paste-target check agrees. targetWindow is 0 when no application was remembered.
    QCoro::Task<> pasteAfterDelay(quint32 targetWindow);
    // True once the window meant is activated (for 0: any window not ours); false when another
    // application's window is activated first or the wait runs out.
    QCoro::Task<bool> waitForPasteTarget(quint32 targetWindow);

    // Preferences.
    void setLaunchAtLogin(bool enabled);
    void completeOnboarding();
    void excludeApplication(const QString& bundleID);
    // Adds the application of a .desktop file; false when the file is no application entry or is
    // this program's own.
    bool excludeApplicationAt(const QUrl& desktopFile);
    void removeExcludedApplication(const QString& bundleID);
    void persistExcludedBundleIDs();

    // Sync.
    // Stores the code as typed in canonical form when it is one, else trimmed, and restarts sync with
    // it while sync is on. A code the keyring cannot keep changes nothing and is reported.
    void applySyncCode();
    void setCloudSyncEnabled(bool enabled);
    // pellaro://vault#CODE for a code in canonical form; none for a hand-typed or empty one.
    std::optional<QUrl> pairingURL() const;
    // A code that is not empty and not in a form the sync-code rules accept.
    bool hasLegacySyncCode() const;
    // A clip another device sent, opened and complete.
    void handleRemoteClip(const ClipboardClip& clip);

    static QString syncCodeNotSavedText();
    static QString syncCodeNotRemovedText();

    // The ignored list for display, sorted by name as a file manager sorts.
    QList<SourceApplication> excludedApplications() const;
    // The last application in front, unless it is this one.
    std::optional<SourceApplication> recentSourceApplication() const;
    // Name and icon of any application by identifier; never fails.
    SourceApplication sourceApplication(const QString& bundleIdentifier) const;

Q_SIGNALS:
    void clipsChanged();
    void syncStatusChanged();
    void localServerInfoChanged();
    void cloudSyncEnabledChanged();
    void isPausedChanged();
    void automaticallyCopyRemoteChanged();
    void alertMessageChanged();
    void needsAccessibilityPermissionChanged();
    void showingOnboardingChanged();
    void accessibilityTrustedChanged();
    void syncCodeChanged();
    void retentionDaysChanged();
    void maximumHistoryCountChanged();
    void excludedBundleIDsChanged();
    void availableReleaseChanged();
    void launchAtLoginEnabledChanged();

private:
    void startPrune(bool reloadWhenNothingRemoved);
    void pruneStep();
    void restoreSettings();
    void restoreSyncStates();
    void wireCallbacks();
    // Every provider and report of the sync coordinator and the transfer store, in one place.
    void wireSyncCallbacks();
    void applyCapturePolicy();
    static QString readStoredSyncCode();
    std::optional<qint64> storedHistoryCursor() const;
    // Keeps the clips sent to or received in the old room out of the new room's snapshot.
    void markForNewRoom();
    void startSync(const QString& code, std::optional<qint64> cursor);
    void stopSync();
    void enqueueForSync(const ClipboardClip& clip);
    // With LAN clients connected, tells them at once that the clip is gone.
    void broadcastDeletionToLAN(const QUuid& id);
    // With other cloud peers present, sends the tombstones to the relay.
    void requestSyncFlush();
    void handleClipSynced(const QUuid& id);
    void handleDeletionSynced(const QUuid& id);
    void handleRemoteDelete(const QUuid& id);
    void handleHistorySnapshot(const QSet<QUuid>& ids);
    void handleClipRejected(const QUuid& id, const QString& reason);
    // Runs one history operation; a failure is shown through alertMessage. Returns whether it ran
    // through.
    bool attempt(const std::function<void()>& operation);
    // Assigns a published field and announces it, when the value differs.
    // Defined here: several of the model's source files publish, and an optimizing build keeps no
    // out-of-line copy in the one that would otherwise define it.
    template <typename T>
    void publish(T& field, T value, void (ClipboardAppModel::*changed)()) {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }
    void setClips(QList<ClipboardClip> clips);
    void setSyncStatus(ClipboardSyncCoordinator::Status status);
    void setLocalServerInfo(ClipboardSyncCoordinator::LocalServerInfo info);
    void setExcludedBundleIDs(QStringList bundleIDs);
    void setAvailableRelease(const std::optional<PellaroRelease>& release);
    void setLaunchAtLoginEnabled(bool enabled);
    void setShowingOnboarding(bool showing);
    void showError(const QString& text);
    QIcon genericApplicationIcon() const;
    // sourceApplication() against a list of running applications read once by the caller.
    SourceApplication sourceApplication(const QString& bundleIdentifier,
                                        const QList<RunningApplication>& running) const;

    // Published state, in the order the views know it.
    QList<ClipboardClip> m_clips;
    ClipboardSyncCoordinator::Status m_syncStatus;
    ClipboardSyncCoordinator::LocalServerInfo m_localServerInfo;
    bool m_cloudSyncEnabled = false;
    bool m_isPaused = false;
    bool m_automaticallyCopyRemote = defaultAutomaticallyCopyRemote;
    std::optional<QString> m_alertMessage;
    bool m_needsAccessibilityPermission = false;
    bool m_showingOnboarding = false;
    bool m_accessibilityTrusted = false;
    QString m_syncCode;
    int m_retentionDays = defaultRetentionDays;
    int m_maximumHistoryCount = defaultMaximumHistoryCount;
    QStringList m_excludedBundleIDs;
    std::optional<PellaroRelease> m_availableRelease;
    bool m_launchAtLoginEnabled = false;

    QStringList m_arguments;
    UserDefaults m_defaults;
    // Read at start-up for the sync coordinator's start.
    std::optional<qint64> m_storedHistoryCursor;
    QString m_deviceID;
    QString m_deviceName;

    // Services. The monitor reads the pasteboard and the workspace, so it is declared after them and
    // goes first.
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<GlobalHotKeyController> m_hotKey;
    std::unique_ptr<UpdateChecker> m_updateChecker;
    std::unique_ptr<ClipboardHistoryStore> m_history;
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<ClipboardMonitor> m_monitor;
    std::unique_ptr<ClipboardSyncCoordinator> m_sync;
    std::unique_ptr<MacTransferStore> m_transfer;
    std::optional<NotificationCenter::Token> m_captureObserver;
    bool m_pruneInProgress = false;
    qsizetype m_prunedRows = 0;
    bool m_pruneReloadsAlways = false;
    bool m_prunedListedClip = false;
};
