#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Generic-password items in the Secret Service: one secret per service and account, matched on
// those two attributes alone, whatever schema name the item was stored under.
namespace Keychain {

inline constexpr char service[] = "com.brisden.pellaro.mac";
// The sync code as UTF-8 text.
inline constexpr char syncCodeAccount[] = "clipboard-sync-code";
// The 32 raw bytes of the at-rest key of the clip history.
inline constexpr char localHistoryKeyAccount[] = "local-history-key-v1";

enum class ReadStatus {
    found,
    notFound,
    // The service could not be asked: unreachable, a D-Bus error, or an unlock prompt dismissed.
    unavailable,
};

struct ReadResult {
    ReadStatus status = ReadStatus::notFound;
    QByteArray data;

    bool operator==(const ReadResult&) const = default;
};

// Tells a missing item apart from a service that could not be asked.
ReadResult readItem(const QString& account);

// Every item stored under the account, not only the first the service finds: a stray item (a
// shorter secret planted by hand, an older copy) must not hide the real one.
struct ReadAllResult {
    // False when the service could not be asked at all.
    bool reachable = false;
    // The secrets of the items that could be read.
    QList<QByteArray> secrets;
    // Items that stayed locked or whose secret could not be loaded.
    int unreadable = 0;

    bool operator==(const ReadAllResult&) const = default;
};
ReadAllResult readAllItems(const QString& account);

} // namespace Keychain

// The item's bytes; absent when there is no item or it cannot be read.
std::optional<QByteArray> keychainData(const QString& account);
// Update, else add. True when the item now holds the bytes.
bool saveKeychainData(const QByteArray& data, const QString& account, bool thisDeviceOnly);
// The string's UTF-8 bytes, readable after first unlock. True when the item now holds them.
bool saveKeychainString(const QString& string, const QString& account);
// True when no such item is left: a missing item deletes fine, a service that could not be asked
// does not.
bool deleteKeychainItem(const QString& account);
