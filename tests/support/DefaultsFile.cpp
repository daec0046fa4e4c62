/*
 * Reads and writes the settings file directly, so tests can check or prepare what is on disk.
 */
#include "support/DefaultsFile.h"

#include "platform/Paths.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace TestSupport {

QJsonObject storedDefaults() {
    QFile file(Paths::defaultsFile());
    // A file that holds no JSON object also gives an empty object.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

void writeDefaults(const QJsonObject& values) {
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::configFolder()));
    ASSERT_TRUE(Paths::writePrivateFileAtomically(Paths::defaultsFile(), QJsonDocument(values).toJson()));
}

} // namespace TestSupport
