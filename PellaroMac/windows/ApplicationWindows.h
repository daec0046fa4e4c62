#pragma once

#include "windows/WindowController.h"

#include <QSize>
#include <QString>
#include <memory>

// The settings, transfer and onboarding windows, each made on first use by the application delegate
// and kept until the process ends.
//
// Their own views (SettingsView, TransferView, OnboardingView, which read and change the shared
// ClipboardAppModel) replace the placeholders made here: each make… function is the one place its
// view plugs in.
namespace ApplicationWindows {

inline const QString settingsTitle = QStringLiteral("Pellaro Settings");
inline constexpr QSize settingsSize{520, 560};

// The transfer window's title is localized; this is its key.
inline constexpr const char* transferTitleKey = "Pellaro Transfer";
inline const QString transferIdentifier = QStringLiteral("transfer");
inline constexpr QSize transferSize{520, 640};
inline constexpr QSize transferMinimumSize{440, 500};

inline const QString onboardingTitle = QStringLiteral("Welcome to Pellaro");
inline constexpr QSize onboardingSize{680, 720};

QString transferTitle();

std::unique_ptr<WindowController> makeSettingsWindowController();
std::unique_ptr<WindowController> makeTransferWindowController();
std::unique_ptr<WindowController> makeOnboardingWindowController();

} // namespace ApplicationWindows
