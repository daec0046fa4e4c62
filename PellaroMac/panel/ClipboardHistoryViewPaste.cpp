#include "panel/ClipboardHistoryView.h"

#include "ClipboardAppModel.h"
#include "history/ClipboardMonitor.h"
#include "history/ClipboardNotifications.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <QCoreApplication>

namespace {

constexpr const char* kCopyFailed =
    QT_TRANSLATE_NOOP("ClipboardHistoryView", "Pellaro could not copy this item to the clipboard.");

} // namespace

void ClipboardHistoryView::paste(const ClipboardClip& clip) {
    const QPointer<ClipboardAppModel> model = m_model;
    if (!model)
        return;
    // The application in front before the panel came up, read before anything of ours can change it.
    const std::optional<RunningApplication> target = model->monitor().lastExternalApplication();
    // The write may turn the event loop for a moment; only the model is used after it.
    const bool written = model->monitor().write(clip);
    if (!model)
        return;
    if (!written) {
        // Whatever is on the clipboard is not this clip: pasting would put something else in.
        model->setAlertMessage(QCoreApplication::translate("ClipboardHistoryView", kCopyFailed));
        return;
    }
    if (Accessibility::isProcessTrusted()) {
        if (target)
            model->workspace().activate(*target);
        // Runs on by itself; the paste-target check at its end decides whether Ctrl+V goes out.
        model->pasteAfterDelay(target ? target->window : 0);
        return;
    }
    model->setAccessibilityTrusted(false);
    model->setNeedsAccessibilityPermission(true);
    NotificationCenter::defaultCenter()->post(NotificationName::showAccessibilityPermission);
}
