#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The session keyring as the secret-tool command sees it, under the service "com.brisden.pellaro.mac":
// an implementation independent of ours, for planting and inspecting items.
namespace SecretTool {

bool store(const QString& account, const QByteArray& secret);
std::optional<QByteArray> lookup(const QString& account);
// How many items carry this service and account.
int count(const QString& account);
void clear(const QString& account);

} // namespace SecretTool
