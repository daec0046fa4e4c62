#include "ClipboardAppModel.h"

#include "history/ClipboardCapturePolicy.h"
#include "history/ClipboardHistoryStore.h"
#include "history/ClipboardMonitor.h"
#include "history/ClipboardNotifications.h"
#include "history/LegacySandboxMigration.h"
#include "platform/Accessibility.h"
#include "platform/DeviceName.h"
#include "platform/Keychain.h"
#include "platform/LoginItem.h"
#include "platform/Pasteboard.h"
#include "platform/UuidText.h"
#include "platform/Workspace.h"
#include "shell/GlobalHotKeyController.h"
#include "shell/UpdateChecker.h"
#include "transfer/MacTransferStore.h"

#include <QJsonValue>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

ClipboardAppModel* sharedModel = nullptr;

// The persisted integers are plain JSON numbers; one outside int's range is taken at its nearest end.
std::optional<int> intValue(const UserDefaults& defaults, const QString& key) {
    const std::optional<qint64> value = defaults.integerValue(key);
    if (!value)
        return std::nullopt;
    return static_cast<int>(
        std::clamp<qint64>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A count of clips to keep: only a whole number of at least one counts, so no hand-edited value (0,
// -1, 0.5, true) can empty the history; anything else reads as the default.
std::optional<int> clipCountValue(const UserDefaults& defaults, const QString& key) {
    const std::optional<QJsonValue> stored = defaults.value(key);
    if (!stored || !stored->isDouble())
        return std::nullopt;
    const double number = stored->toDouble();
    if (!(number >= 1.0) || number != std::trunc(number))
        return std::nullopt;
    return number >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(number);
}

} // namespace

QString ClipboardAppModel::readStoredSyncCode() {
    // The keyring holds the code as UTF-8; anything else counts as no code.
    const std::optional<QByteArray> bytes = keychainData(QString::fromLatin1(Keychain::syncCodeAccount));
    if (!bytes)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString code = decoder(*bytes);
    return decoder.hasError() ? QString() : code;
}

ClipboardAppModel* ClipboardAppModel::sharedIfAlive() {
    return sharedModel;
}

ClipboardAppModel& ClipboardAppModel::shared() {
    if (!sharedModel)
        qFatal("ClipboardAppModel::shared() was called before main() created the model");
    return *sharedModel;
}

ClipboardAppModel::ClipboardAppModel(const QStringList& arguments,
                                     ClipboardSyncCoordinatorSettings syncSettings, QObject* parent)
    : QObject(parent), m_arguments(arguments), m_defaults(UserDefaults::standard()),
      m_loginItem(std::make_unique<LoginItem>()) {
    // Published state with fixed starting values; the persisted ones follow once the services stand.
    m_accessibilityTrusted = Accessibility::isProcessTrusted();
    m_launchAtLoginEnabled = m_loginItem->status() == LoginItem::Status::enabled;

    // The hot key first, so Shift+Super+V works even while the history is being opened.
    m_hotKey = std::make_unique<GlobalHotKeyController>();
    m_hotKey->registerHotKey();
    m_updateChecker = std::make_unique<UpdateChecker>();

    LegacySandboxMigration::migrateIfNeeded(QProcessEnvironment::systemEnvironment(), m_arguments);

    // Without its history the program cannot go on: the error leaves the constructor, before any
    // listener or window exists.
    m_history = std::make_unique<ClipboardHistoryStore>();
    // Said once, at the start that found it; later starts open the new history as usual.
    if (const std::optional<QString>& setAside = m_history->setAsidePath())
        showError(QCoreApplication::translate(
                      "ClipboardAppModel",
                      "Pellaro could not find the key of its history in the keyring. The old history was "
                      "kept as %1 and a new one was started.")
                      .arg(*setAside));
    // A history that cannot be written would drop every copy; the user hears it now, not never.
    attempt([this] { m_history->checkWritable(); });

    m_pasteboard = std::make_unique<Pasteboard>();
    m_workspace = std::make_unique<Workspace>();
    // Copies a previous run left behind (a crash) go before this run writes any.
    ClipboardMonitor::removeTemporaryFiles();
    m_monitor = std::make_unique<ClipboardMonitor>(
        *m_pasteboard, *m_workspace,
        ClipboardCapturePolicy{ClipboardCapturePolicy::passwordManagerBundleIDs()});

    m_storedHistoryCursor = m_defaults.integerValue(cloudHistoryCursorKey);
    m_cloudSyncEnabled = m_defaults.boolValue(cloudSyncEnabledKey).value_or(false);

    const std::optional<QString> storedDeviceID = m_defaults.stringValue(deviceIDKey);
    m_deviceID = storedDeviceID.value_or(uuidText(QUuid::createUuid()));
    if (!storedDeviceID)
        m_defaults.setString(deviceIDKey, m_deviceID);

    // With its LAN server listening and the addresses watched from now on, sync on or off.
    m_sync = std::make_unique<ClipboardSyncCoordinator>(m_deviceID, true, std::move(syncSettings));

    m_deviceName = DeviceName::current();
    m_monitor->deviceName = m_deviceName;

    m_transfer = std::make_unique<MacTransferStore>(m_deviceID, m_deviceName, std::nullopt, std::nullopt,
                                                    m_defaults, *m_pasteboard);
    m_localServerInfo = m_sync->localServerInfo();

    restoreSettings();
    restoreSyncStates();
    wireCallbacks();

    QPointer<ClipboardAppModel> weakSelf(this);
    m_updateChecker->onReleaseChange = [weakSelf](const std::optional<PellaroRelease>& release) {
        if (weakSelf)
            weakSelf->setAvailableRelease(release);
    };

    applyCapturePolicy();
    m_monitor->isPaused = m_isPaused;

    // The centre delivers in a later turn and skips observers whose context is gone.
    m_captureObserver = NotificationCenter::defaultCenter()->addObserver(
        NotificationName::toggleCapture, this, [this](const QVariant&) { setIsPaused(!m_isPaused); });

    reloadClips();
    // Capture begins only now, so the first clip finds the list and every callback in place.
    m_monitor->start();

    if (m_cloudSyncEnabled)
        startSync(m_syncCode, m_storedHistoryCursor);

    m_updateChecker->checkForUpdatesIfNeeded();

    if (!sharedModel)
        sharedModel = this;
}

ClipboardAppModel::~ClipboardAppModel() {
    // Pasting a file copy needs us as the clipboard's owner, so none is of use once we are gone.
    ClipboardMonitor::removeTemporaryFiles();
    if (m_captureObserver)
        NotificationCenter::defaultCenter()->removeObserver(*m_captureObserver);
    if (sharedModel == this)
        sharedModel = nullptr;
}

void ClipboardAppModel::restoreSettings() {
    m_automaticallyCopyRemote =
        m_defaults.boolValue(automaticallyCopyRemoteKey).value_or(defaultAutomaticallyCopyRemote);
    m_retentionDays = intValue(m_defaults, retentionDaysKey).value_or(defaultRetentionDays);
    m_maximumHistoryCount =
        clipCountValue(m_defaults, maximumHistoryCountKey).value_or(defaultMaximumHistoryCount);
    m_excludedBundleIDs = m_defaults.stringListValue(excludedBundleIDsKey).value_or(QStringList());

    if (m_arguments.contains(resetOnboardingArgument)) {
        m_defaults.remove(hasCompletedOnboardingKey);
        m_showingOnboarding = true;
    } else {
        m_showingOnboarding = !m_defaults.boolValue(hasCompletedOnboardingKey).value_or(false);
    }

    m_syncCode = readStoredSyncCode();

    // The observer runs once here too: the monitor takes the state, it is stored back, and the shell
    // hears it.
    setIsPaused(m_defaults.boolValue(isCapturePausedKey).value_or(false));
}

void ClipboardAppModel::restoreSyncStates() {
    if (m_cloudSyncEnabled && !m_syncCode.isEmpty() &&
        !m_defaults.boolValue(hasMigratedToPersistentVaultKey).value_or(false)) {
        // Once: every clip this machine holds goes to the room again, synced ones included.
        if (attempt([this] { m_history->markNonRemotePending(); }))
            m_defaults.setBool(hasMigratedToPersistentVaultKey, true);
    } else if (!m_cloudSyncEnabled) {
        attempt([this] { m_history->markPendingLocalOnly(); });
    }
}

void ClipboardAppModel::wireCallbacks() {
    QPointer<ClipboardAppModel> weakSelf(this);
    m_monitor->onCapture = [weakSelf](const ClipboardClip& clip) {
        if (weakSelf)
            weakSelf->handleCapturedClip(clip);
    };
    // Runs on the monitor's worker thread: the store outlives the monitor, which waits for its
    // worker when it goes, and sealing ahead touches only the store's own locked list.
    m_monitor->prepareHandler = [history = m_history.get()](const ClipboardClip& clip) {
        try {
            history->sealAhead(clip);
        } catch (const LocalDataCipherError&) {
            // The save seals again and reports what fails.
        }
    };
    wireSyncCallbacks();
}

void ClipboardAppModel::applyCapturePolicy() {
    QSet<QString> excluded = ClipboardCapturePolicy::passwordManagerBundleIDs();
    for (const QString& bundleID : std::as_const(m_excludedBundleIDs))
        excluded.insert(bundleID);
    m_monitor->policy = ClipboardCapturePolicy{excluded};
}

bool ClipboardAppModel::attempt(const std::function<void()>& operation) {
    try {
        operation();
        return true;
    } catch (const ClipboardHistoryStoreError& error) {
        showError(error.localizedDescription());
    } catch (const LocalDataCipherError& error) {
        showError(error.localizedDescription());
    } catch (const SealedBoxError& error) {
        showError(error.localizedDescription());
    }
    return false;
}

void ClipboardAppModel::showError(const QString& text) {
    setAlertMessage(text);
}

// Published properties. Each announces a change after it happened; the observers of the four
// persisted ones run on every write, as the settings they mirror must follow each one.

namespace {

// Content bytes held by the same buffer are equal without reading them: a reload hands out the
// buffers the list already held, and comparing 50 images byte by byte cost 100 ms per capture.
bool sameBytes(const std::optional<QByteArray>& a, const std::optional<QByteArray>& b) {
    if (a.has_value() != b.has_value())
        return false;
    if (!a || (a->constData() == b->constData() && a->size() == b->size()))
        return true;
    return *a == *b;
}

bool sameClips(const QList<ClipboardClip>& a, const QList<ClipboardClip>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype index = 0; index < a.size(); ++index) {
        const ClipboardClip& left = a[index];
        const ClipboardClip& right = b[index];
        if (left.id != right.id || !sameBytes(left.data, right.data))
            return false;
        ClipboardClip leftWithoutData = left;
        ClipboardClip rightWithoutData = right;
        leftWithoutData.data.reset();
        rightWithoutData.data.reset();
        if (leftWithoutData != rightWithoutData)
            return false;
    }
    return true;
}

} // namespace

void ClipboardAppModel::setClips(QList<ClipboardClip> clips) {
    if (sameClips(m_clips, clips))
        return;
    m_clips = std::move(clips);
    Q_EMIT clipsChanged();
}

void ClipboardAppModel::setSyncStatus(ClipboardSyncCoordinator::Status status) {
    publish(m_syncStatus, status, &ClipboardAppModel::syncStatusChanged);
}

void ClipboardAppModel::setLocalServerInfo(ClipboardSyncCoordinator::LocalServerInfo info) {
    publish(m_localServerInfo, std::move(info), &ClipboardAppModel::localServerInfoChanged);
}

void ClipboardAppModel::setIsPaused(bool paused) {
    publish(m_isPaused, paused, &ClipboardAppModel::isPausedChanged);
    m_monitor->isPaused = paused;
    m_defaults.setBool(isCapturePausedKey, paused);
    NotificationCenter::defaultCenter()->post(NotificationName::captureStateChanged, QVariant(paused));
}

void ClipboardAppModel::setAutomaticallyCopyRemote(bool value) {
    publish(m_automaticallyCopyRemote, value, &ClipboardAppModel::automaticallyCopyRemoteChanged);
    m_defaults.setBool(automaticallyCopyRemoteKey, value);
}

void ClipboardAppModel::setRetentionDays(int days) {
    publish(m_retentionDays, days, &ClipboardAppModel::retentionDaysChanged);
    m_defaults.setInteger(retentionDaysKey, days);
    pruneHistory();
}

void ClipboardAppModel::setMaximumHistoryCount(int count) {
    publish(m_maximumHistoryCount, count, &ClipboardAppModel::maximumHistoryCountChanged);
    m_defaults.setInteger(maximumHistoryCountKey, count);
    pruneHistory();
}

void ClipboardAppModel::setAlertMessage(const std::optional<QString>& message) {
    publish(m_alertMessage, message, &ClipboardAppModel::alertMessageChanged);
}

void ClipboardAppModel::setNeedsAccessibilityPermission(bool value) {
    publish(m_needsAccessibilityPermission, value, &ClipboardAppModel::needsAccessibilityPermissionChanged);
}

void ClipboardAppModel::setShowingOnboarding(bool showing) {
    publish(m_showingOnboarding, showing, &ClipboardAppModel::showingOnboardingChanged);
}

void ClipboardAppModel::setAccessibilityTrusted(bool value) {
    publish(m_accessibilityTrusted, value, &ClipboardAppModel::accessibilityTrustedChanged);
}

void ClipboardAppModel::setSyncCode(const QString& code) {
    publish(m_syncCode, code, &ClipboardAppModel::syncCodeChanged);
}

void ClipboardAppModel::setExcludedBundleIDs(QStringList bundleIDs) {
    publish(m_excludedBundleIDs, std::move(bundleIDs), &ClipboardAppModel::excludedBundleIDsChanged);
}

void ClipboardAppModel::setAvailableRelease(const std::optional<PellaroRelease>& release) {
    publish(m_availableRelease, release, &ClipboardAppModel::availableReleaseChanged);
}

void ClipboardAppModel::setLaunchAtLoginEnabled(bool enabled) {
    publish(m_launchAtLoginEnabled, enabled, &ClipboardAppModel::launchAtLoginEnabledChanged);
}
