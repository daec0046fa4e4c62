#pragma once

#include <QString>

// Internal notifications declared by the history core; posted and observed on
// NotificationCenter::defaultCenter().
namespace NotificationName {
inline const QString toggleCapture = QStringLiteral("com.brisden.pellaro.toggle-capture");
// Object: the new pause state (bool).
inline const QString captureStateChanged = QStringLiteral("com.brisden.pellaro.capture-state-changed");
inline const QString showSettings = QStringLiteral("com.brisden.pellaro.show-settings");
inline const QString showTransfer = QStringLiteral("com.brisden.pellaro.show-transfer");
inline const QString onboardingCompleted = QStringLiteral("com.brisden.pellaro.onboarding-completed");
inline const QString showAccessibilityPermission =
    QStringLiteral("com.brisden.pellaro.show-accessibility-permission");
} // namespace NotificationName
