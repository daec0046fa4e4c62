/*
 * Looks up the fixed failure text in Qt's translations; the status code is left out.
 */
#include "relay/KeyDerivationError.h"

#include <QCoreApplication>

QString KeyDerivationError::localizedDescription() const {
    return QCoreApplication::translate("KeyDerivationError", failedText);
}
