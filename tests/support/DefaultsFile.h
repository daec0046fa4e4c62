#pragma once

#include <QJsonObject>

namespace TestSupport {

// The settings file of the current home as the program left it; empty when there is none.
QJsonObject storedDefaults();
// Replaces the settings file of the current home, as a user's earlier run would have left it.
void writeDefaults(const QJsonObject& values);

} // namespace TestSupport
