#pragma once

#include <QByteArray>
#include <QString>

namespace TestSupport {
// Writes an application entry ID.desktop into the test's own $XDG_DATA_HOME/applications.
void writeDesktopEntry(const QString& id, const QByteArray& name, const QByteArray& startupWMClass = {});
} // namespace TestSupport
