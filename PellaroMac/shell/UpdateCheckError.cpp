/*
 * Turns the kind of a failed release check into text in two forms: a translated sentence, and a
 * fixed English literal that what() can return without allocating, as its noexcept calls for.
 */
#include "shell/UpdateCheckError.h"

#include <QCoreApplication>

QString UpdateCheckError::localizedDescription() const {
    switch (m_kind) {
    case Kind::transport:
        return QCoreApplication::translate("UpdateCheckError", "The release manifest could not be reached.");
    case Kind::unreadableManifest:
        return QCoreApplication::translate("UpdateCheckError", "The release manifest could not be read.");
    case Kind::insecureDownload:
        return QCoreApplication::translate("UpdateCheckError",
                                           "A secure connection to the server cannot be made.");
    }
    // With no default label, a compiler can warn when a new kind lacks a case.
    return {};
}

const char* UpdateCheckError::what() const noexcept {
    switch (m_kind) {
    case Kind::transport:
        return "update check: transport failure";
    case Kind::unreadableManifest:
        return "update check: unreadable manifest";
    case Kind::insecureDownload:
        return "update check: download URL is not https";
    }
    return "update check failed";
}
