#pragma once

#include <QString>

// Texts from outside (device and file names, paths, messages) as our labels show them.
namespace DisplayText {

// The text without Unicode bidirectional controls (embeddings, overrides, isolates and marks), so a
// name cannot turn the text around it or hide an extension.
QString withoutBidiControls(const QString& text);

} // namespace DisplayText
