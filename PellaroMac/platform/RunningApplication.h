#pragma once

#include "platform/DesktopEntry.h"

#include <QIcon>
#include <QMetaType>
#include <QString>
#include <optional>

// An application with a top-level window on the display, as the workspace reports it.
struct RunningApplication {
    // Its identifier on this desktop (the role a bundle identifier plays elsewhere).
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
    // The desktop entry its name and icon come from, when one was found.
    std::optional<DesktopEntry> desktopEntry;
    // The X window it was seen through; reactivation raises this window.
    quint32 window = 0;
    std::optional<qint64> processIdentifier;

    // The icon of its desktop entry; empty when it has none.
    QIcon icon() const { return desktopEntry ? desktopEntry->icon() : QIcon(); }

    // The identifier this program's own windows are reported under.
    static inline const QString currentApplicationIdentifier = QStringLiteral("com.brisden.pellaro.mac");
    // Whether an identifier, or the window of a process, is this program's own.
    static bool isOwnIdentifier(const std::optional<QString>& identifier) {
        return identifier == currentApplicationIdentifier;
    }
    static bool isOwnProcess(std::optional<qint64> processIdentifier);
    bool isOwn() const { return isOwnIdentifier(bundleIdentifier); }

    bool operator==(const RunningApplication&) const = default;
};

Q_DECLARE_METATYPE(RunningApplication)
