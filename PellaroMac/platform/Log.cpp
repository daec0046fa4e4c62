/*
 * Defines the log categories and sets the message layout they share across the process.
 */
#include "platform/Log.h"

Q_LOGGING_CATEGORY(logCloudSync, "com.brisden.pellaro.mac.CloudSync")
Q_LOGGING_CATEGORY(logLANServer, "com.brisden.pellaro.mac.LANServer")
Q_LOGGING_CATEGORY(logMigration, "com.brisden.pellaro.mac.Migration")
Q_LOGGING_CATEGORY(logApplication, "com.brisden.pellaro.mac.Application")
Q_LOGGING_CATEGORY(logTransfer, "com.brisden.pellaro.mac.Transfer")

namespace Log {

void install() {
    // A warning in category X prints as "pellaro[X] warning: text"; debug and info messages carry
    // no level word.
    qSetMessagePattern(QStringLiteral("pellaro[%{category}] %{if-warning}warning: %{endif}"
                                      "%{if-critical}error: %{endif}%{message}"));
}

} // namespace Log
