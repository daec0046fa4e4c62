/*
 * Maps each error kind to a fixed English text, which localizedDescription() also uses as the
 * lookup key for its translation.
 */
#include "relay/CryptoError.h"

#include <QCoreApplication>

QString CryptoError::localizedDescription() const {
    return QCoreApplication::translate("CryptoError", what());
}

const char* CryptoError::what() const noexcept {
    switch (m_kind) {
    case Kind::incorrectParameterSize:
        return incorrectParameterSizeText;
    case Kind::authenticationFailure:
        return authenticationFailureText;
    }
    return "";
}
