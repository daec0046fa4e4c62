/*
 * Compares with this process's PID; an absent identifier is not its own.
 */
#include "platform/RunningApplication.h"

#include <QCoreApplication>

bool RunningApplication::isOwnProcess(std::optional<qint64> processIdentifier) {
    return processIdentifier && *processIdentifier == QCoreApplication::applicationPid();
}
