#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The session keyring as the secret-tool command sees it, under the service "com.brisden.pellaro.mac":
// an implementation independent of ours, for planting and inspecting items.
namespace SecretTool {

bool store(const QString& account, const QByteArray& secret);
// Adds a second item under the same service and account: an extra attribute "copy" keeps the
// keyring from taking it for the one store() wrote.
bool storeBeside(const QString& account, const QByteArray& secret, const QString& copy);
// The secrets of every item under the service and account, in no particular order.
QList<QByteArray> lookupAll(const QString& account);
std::optional<QByteArray> lookup(const QString& account);
// How many items carry this service and account.
int count(const QString& account);
void clear(const QString& account);

} // namespace SecretTool
