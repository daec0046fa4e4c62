/*
 * Builds the three application windows by pairing a WindowController configuration with a newly
 * made view. Each call makes a new controller and hands its ownership to the caller, so keeping a
 * single window of each kind is up to the caller. The views all work on the one shared
 * ClipboardAppModel.
 */
#include "windows/ApplicationWindows.h"

#include "ClipboardAppModel.h"
#include "windows/OnboardingView.h"
#include "windows/SettingsView.h"
#include "windows/TransferView.h"

#include <QCoreApplication>

namespace ApplicationWindows {

// Translated at each call, so the title follows the translator installed at that moment.
QString transferTitle() {
    return QCoreApplication::translate("ApplicationWindows", transferTitleKey);
}

std::unique_ptr<WindowController> makeSettingsWindowController() {
    return std::make_unique<WindowController>(
        WindowController::Configuration{.title = settingsTitle, .contentSize = settingsSize},
        new SettingsView(ClipboardAppModel::shared()));
}

std::unique_ptr<WindowController> makeTransferWindowController() {
    // The only configuration here that sets an identifier, a minimum size and resizing.
    return std::make_unique<WindowController>(
        WindowController::Configuration{.identifier = transferIdentifier,
                                        .title = transferTitle(),
                                        .contentSize = transferSize,
                                        .minimumSize = transferMinimumSize,
                                        .resizable = true},
        new TransferView(ClipboardAppModel::shared(), ClipboardAppModel::shared().transfer()));
}

std::unique_ptr<WindowController> makeOnboardingWindowController() {
    return std::make_unique<WindowController>(
        WindowController::Configuration{.title = onboardingTitle, .contentSize = onboardingSize},
        new OnboardingView(ClipboardAppModel::shared()));
}

} // namespace ApplicationWindows
