/*
 * Looks cancelledText up in the installed translations at the moment of the call.
 */
#include "platform/CancelledError.h"

#include <QCoreApplication>

QString CancelledError::localizedDescription() const {
    return QCoreApplication::translate("CancelledError", cancelledText);
}
