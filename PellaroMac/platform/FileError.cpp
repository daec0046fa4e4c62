/*
 * Builds the exception for file failures through one factory per kind and words it as a translated
 * message from the kind, the file name and the error number.
 */
#include "platform/FileError.h"

#include <QCoreApplication>
#include <cstring>

// The message is built from the other three members, so m_what must stay declared after them.
// Storing the bytes lets what() return a pointer that lasts as long as the exception.
FileError::FileError(Kind kind, QString fileName, int errorNumber)
    : m_kind(kind), m_fileName(std::move(fileName)), m_errorNumber(errorNumber),
      m_what(localizedDescription().toUtf8()) {}

FileError FileError::readFailed(QString fileName, int errorNumber) {
    return FileError(Kind::readFailed, std::move(fileName), errorNumber);
}

FileError FileError::saveFailed(QString fileName, int errorNumber) {
    return FileError(Kind::saveFailed, std::move(fileName), errorNumber);
}

FileError FileError::notRegularFile(QString fileName) {
    return FileError(Kind::notRegularFile, std::move(fileName), 0);
}

QString FileError::reason() const {
    if (m_kind == Kind::notRegularFile)
        return {};
    return QString::fromLocal8Bit(std::strerror(m_errorNumber));
}

QString FileError::localizedDescription() const {
    switch (m_kind) {
    case Kind::readFailed:
        // Both values go into one arg() call, so a "%2" inside the file name is not taken for a
        // placeholder.
        return QCoreApplication::translate("FileError", readFailedText).arg(m_fileName, reason());
    case Kind::saveFailed:
        return QCoreApplication::translate("FileError", saveFailedText).arg(m_fileName, reason());
    case Kind::notRegularFile:
        return QCoreApplication::translate("FileError", notRegularFileText).arg(m_fileName);
    }
    return {};
}
