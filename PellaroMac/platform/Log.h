#pragma once

#include <QLoggingCategory>

// Log categories under "com.brisden.pellaro.mac". Arguments are printed as plain values; nothing
// secret (keys, tokens, sync codes, clip contents) is ever logged.
Q_DECLARE_LOGGING_CATEGORY(logCloudSync)
Q_DECLARE_LOGGING_CATEGORY(logLANServer)
Q_DECLARE_LOGGING_CATEGORY(logMigration)
Q_DECLARE_LOGGING_CATEGORY(logApplication)
Q_DECLARE_LOGGING_CATEGORY(logTransfer)

namespace Log {
// Installs the process's message format ("pellaro[Category] message").
void install();
} // namespace Log
