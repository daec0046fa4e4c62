#pragma once

#include <QString>
#include <optional>

// The name this machine goes by on the user's other devices.
namespace DeviceName {

inline constexpr char machineInfoPath[] = "/etc/machine-info";
// Used when the machine has neither a pretty nor a plain host name.
inline constexpr char fallbackName[] = "Mac";

// The pretty host name, else the host name, else the fallback.
QString current(const QString& machineInfoFile = QString::fromLatin1(machineInfoPath));
// The host name, else the fallback.
QString hostName();
// PRETTY_HOSTNAME of a machine-info file (an environment-style file of KEY=VALUE lines, values
// optionally quoted); none when the file or the key is missing or the value is blank.
std::optional<QString> prettyHostName(const QString& machineInfoFile);

} // namespace DeviceName
