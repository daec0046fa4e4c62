/*
 * Holds the model's settings: the accessibility permission and the paste that depends on it,
 * launch at login, the end of onboarding, the list of ignored applications, and the names and
 * icons shown for applications. A paste is a coroutine that waits, tries once, and tries again
 * only if the target comes forward in time. Edits to the ignored list first set the new list and
 * then persist it, in that order, because persisting stores the member and re-applies the capture
 * policy. Application lookups fall back step by step, so a missing name or icon still gives
 * something to show.
 */
#include "ClipboardAppModel.h"

#include "history/ClipboardMonitor.h"
#include "history/ClipboardNotifications.h"
#include "platform/Accessibility.h"
#include "platform/DesktopEntry.h"
#include "platform/LoginItem.h"
#include "platform/Workspace.h"
#include "relay/ReplyWaiter.h"
#include "shell/SystemHelpers.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <qcorotimer.h>

namespace {

constexpr QLatin1StringView kDesktopEntrySuffix(".desktop");

} // namespace

// Accessibility and paste.

void ClipboardAppModel::refreshAccessibility() {
    const bool trusted = Accessibility::isProcessTrusted();
    setAccessibilityTrusted(trusted);
    // An untrusted answer leaves the permission notice as it was: this refresh can take the notice
    // down but does not put it up.
    if (trusted)
        setNeedsAccessibilityPermission(false);
}

void ClipboardAppModel::requestAccessibilityPermission() {
    const bool answeredTrusted = Accessibility::isProcessTrustedWithPrompt();
    const bool trusted = Accessibility::isProcessTrusted();
    setAccessibilityTrusted(trusted);
    // Either yes clears the notice, while the published trust flag follows the second, promptless
    // check alone.
    if (answeredTrusted || trusted) {
        setNeedsAccessibilityPermission(false);
        return;
    }
    // The user gets time to answer the prompt before the settings open. With the model as context,
    // the timer's lambda does not run once the model is destroyed.
    QTimer::singleShot(accessibilityRecheckMilliseconds, this, [this] {
        if (Accessibility::isProcessTrusted())
            refreshAccessibility();
        else
            openAccessibilitySettings();
    });
}

QCoro::Task<> ClipboardAppModel::pasteAfterDelay(quint32 targetWindow) {
    // The model can be destroyed while this coroutine is suspended, so the guard is tested after
    // each wait before a member is used. Trust is read again too, as it may have changed during
    // the delay.
    const QPointer<ClipboardAppModel> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(pasteDelayMilliseconds));
    if (!self || !Accessibility::isProcessTrusted())
        co_return;
    // The check alone decides: it sends Ctrl+V only into the window meant, never into one of ours.
    if (pasteIntoTargetWindow(targetWindow))
        co_return;
    // Window managers that animate take longer to bring the window forward: give it up to a second
    // more, pasting as soon as it is in front, and withhold only when some other application's
    // window came forward instead.
    const bool cameForward = co_await waitForPasteTarget(targetWindow);
    // The second attempt goes through the same window check as the first: an activation report
    // alone does not send the keys, since focus may have moved again by now.
    if (self && cameForward)
        pasteIntoTargetWindow(targetWindow);
}

// Waits for an activation that settles the question or for the deadline, which answers false.
// Activations that settle nothing leave the wait running with the same deadline, so they do not
// prolong it.
QCoro::Task<bool> ClipboardAppModel::waitForPasteTarget(quint32 targetWindow) {
    ReplyWaiter<bool> outcome;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [outcome]() mutable { outcome.complete(false); });
    NotificationCenter& center = m_workspace->notificationCenter();
    // The timer is the observer's context too: the observer ends with this wait.
    const NotificationCenter::Token token =
        center.addObserver(Workspace::didActivateApplicationNotification, &deadline,
                           [outcome, targetWindow](const QVariant& object) mutable {
                               if (!object.canConvert<RunningApplication>())
                                   return;
                               const RunningApplication activated = object.value<RunningApplication>();
                               const bool ours =
                                   activated.bundleIdentifier == Workspace::currentApplicationIdentifier;
                               // With target 42, activating window 42 gives true, another
                               // application's window 7 gives false, and a different window of
                               // ours is ignored. With target 0 no particular window is known, so
                               // the first application that is not ours gives true.
                               if (targetWindow != 0 ? activated.window == targetWindow : !ours)
                                   outcome.complete(true);
                               else if (!ours)
                                   outcome.complete(false);
                           });
    deadline.start(pasteTargetWaitMilliseconds);
    // The notification center was reached through the model, so after the wait it is touched again
    // only if the model still exists. The answer itself is a local and can be returned either way.
    const QPointer<ClipboardAppModel> self(this);
    const bool cameForward = co_await outcome;
    if (self)
        center.removeObserver(token);
    co_return cameForward;
}

// Launch at login and onboarding.

void ClipboardAppModel::setLaunchAtLogin(bool enabled) {
    // The error text is kept until the published state has been refreshed, so the message appears
    // over a setting that is already up to date.
    std::optional<QString> failure;
    try {
        if (enabled)
            m_loginItem->registerItem();
        else
            m_loginItem->unregisterItem();
    } catch (const LoginItemError& error) {
        failure = error.localizedDescription();
    }
    // The setting shown comes from the login item's own status, not from the value asked for: if
    // registering throws, the switch follows what the item reports instead of staying on.
    setLaunchAtLoginEnabled(m_loginItem->status() == LoginItem::Status::enabled);
    if (failure)
        showError(*failure);
}

void ClipboardAppModel::completeOnboarding() {
    // Stored and hidden before the post, so that an observer reacting to the notification finds
    // onboarding already finished.
    m_defaults.setBool(hasCompletedOnboardingKey, true);
    setShowingOnboarding(false);
    NotificationCenter::defaultCenter()->post(NotificationName::onboardingCompleted);
}

// Ignored applications.

void ClipboardAppModel::excludeApplication(const QString& bundleID) {
    // " org.example.App " and "org.example.App" count as one entry. A blank or already listed
    // identifier ends here, with nothing written and the capture policy left alone. The comparison
    // is case-sensitive.
    const QString trimmed = bundleID.trimmed();
    if (trimmed.isEmpty() || m_excludedBundleIDs.contains(trimmed))
        return;
    QStringList bundleIDs = m_excludedBundleIDs;
    bundleIDs.append(trimmed);
    // Plain code-unit order, the same on every machine whatever its locale.
    std::sort(bundleIDs.begin(), bundleIDs.end());
    setExcludedBundleIDs(std::move(bundleIDs));
    persistExcludedBundleIDs();
}

// Excludes the application that a chosen desktop file describes. False means the file was unusable
// or describes this application itself; true also covers an identifier that was already excluded,
// since the wanted state holds.
bool ClipboardAppModel::excludeApplicationAt(const QUrl& desktopFile) {
    if (!desktopFile.isLocalFile())
        return false;
    const QString path = desktopFile.toLocalFile();
    const QFileInfo info(path);
    // The suffix test is case-sensitive, and a directory fails even when its name ends in the
    // suffix.
    if (!info.isFile() || !info.fileName().endsWith(kDesktopEntrySuffix))
        return false;
    const std::optional<DesktopEntry> entry = DesktopEntry::load(path);
    if (!entry || entry->id.isEmpty() || RunningApplication::isOwnIdentifier(entry->id))
        return false;
    excludeApplication(entry->id);
    return true;
}

void ClipboardAppModel::removeExcludedApplication(const QString& bundleID) {
    QStringList bundleIDs = m_excludedBundleIDs;
    // Matches the exact string, without trimming. An identifier that is not listed changes nothing
    // in the list, yet the list is still stored and the policy applied again.
    bundleIDs.removeAll(bundleID);
    setExcludedBundleIDs(std::move(bundleIDs));
    persistExcludedBundleIDs();
}

void ClipboardAppModel::persistExcludedBundleIDs() {
    m_defaults.setStringList(excludedBundleIDsKey, m_excludedBundleIDs);
    applyCapturePolicy();
}

// Application lookups.

QIcon ClipboardAppModel::genericApplicationIcon() const {
    return QIcon::fromTheme(genericApplicationIconName);
}

ClipboardAppModel::SourceApplication
ClipboardAppModel::sourceApplication(const QString& bundleIdentifier) const {
    // Fetches the running applications on each call, which suits a single lookup; a loop should
    // fetch them once and use the overload below.
    return sourceApplication(bundleIdentifier, m_workspace->runningApplications());
}

ClipboardAppModel::SourceApplication
ClipboardAppModel::sourceApplication(const QString& bundleIdentifier,
                                     const QList<RunningApplication>& running) const {
    const auto match =
        std::find_if(running.begin(), running.end(), [&](const RunningApplication& application) {
            return application.bundleIdentifier == bundleIdentifier;
        });
    // A running application wins over its desktop entry. If several share the identifier, the
    // first in the list supplies name and icon, and each of the two has its own fallback.
    if (match != running.end()) {
        const QIcon icon = match->icon();
        return {bundleIdentifier, match->localizedName.value_or(bundleIdentifier),
                icon.isNull() ? genericApplicationIcon() : icon};
    }
    if (const std::optional<DesktopEntry> entry = DesktopEntry::find(bundleIdentifier)) {
        const QIcon icon = entry->icon();
        return {bundleIdentifier, entry->name.isEmpty() ? entry->id : entry->name,
                icon.isNull() ? genericApplicationIcon() : icon};
    }
    // An application that is neither running nor found as a desktop entry still gets a row, named
    // by its identifier, so it stays visible in the ignored list and can be removed there.
    return {bundleIdentifier, bundleIdentifier, genericApplicationIcon()};
}

QList<ClipboardAppModel::SourceApplication> ClipboardAppModel::excludedApplications() const {
    // One look at the running applications serves the whole list: each is a round of X requests.
    const QList<RunningApplication> running = m_workspace->runningApplications();
    QList<SourceApplication> applications;
    applications.reserve(m_excludedBundleIDs.size());
    for (const QString& bundleID : m_excludedBundleIDs)
        applications.append(sourceApplication(bundleID, running));
    // As a file manager orders names: ignoring case, runs of digits by their value.
    // Qt compares plain code units under the C locale, whatever the options: a session without a
    // locale still gets the order file managers show, from English collation.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode puts "App 2" before "app 10", where a comparison by character would put the 1
    // first.
    collator.setNumericMode(true);
    // Names that compare equal, such as "Files" and "files", keep the order of the stored list, so
    // rows do not swap between calls.
    std::stable_sort(applications.begin(), applications.end(),
                     [&](const SourceApplication& a, const SourceApplication& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return applications;
}

std::optional<ClipboardAppModel::SourceApplication> ClipboardAppModel::recentSourceApplication() const {
    const std::optional<RunningApplication>& application = m_monitor->lastExternalApplication();
    // Without an identifier there would be nothing to exclude, and this application is not offered
    // as a candidate for its own ignored list.
    if (!application || !application->bundleIdentifier || application->isOwn())
        return std::nullopt;
    const QString& bundleID = *application->bundleIdentifier;
    const QIcon icon = application->icon();
    return SourceApplication{bundleID, application->localizedName.value_or(bundleID),
                             icon.isNull() ? genericApplicationIcon() : icon};
}
