#include "platform/Keychain.h"

#include <chrono>
#include <condition_variable>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Items are matched on "service" and "account" only, so an item stored by another tool under
// another schema name (secret-tool, a keyring manager) is the same item to us.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = "com.brisden.pellaro.mac.GenericPassword";
        value.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        value.attributes[0].name = "service";
        value.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        value.attributes[1].name = "account";
        value.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return value;
    }();
    return &schema;
}

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, ObjectDeleter>;

// The found items, released together.
class ItemList final {
public:
    explicit ItemList(GList* items) : m_items(items) {}
    ~ItemList() { g_list_free_full(m_items, g_object_unref); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    GList* begin() const { return m_items; }

private:
    GList* m_items;
};

// The strings stay alive for as long as the table is used: the table does not copy them.
struct AttributeTexts {
    QByteArray service = QByteArray(Keychain::service);
    QByteArray account;
};

Attributes attributesFor(const AttributeTexts& texts) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(texts.service.constData()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(texts.account.constData()));
    return Attributes(table);
}

Service connectToService() {
    GError* rawError = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError);
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    Service owned(service);
    if (error)
        owned.reset();
    return owned;
}

// Cancels a call when the session bus goes away while it waits: an unlock prompt waits for a signal
// that a closed bus never brings, and a start-up left waiting on it would hold its lock for ever.
class BusWatch final {
public:
    BusWatch(GDBusConnection* connection, GCancellable* cancellable)
        : m_thread([this, connection, cancellable] {
              std::unique_lock lock(m_mutex);
              while (!m_done) {
                  if (connection && g_dbus_connection_is_closed(connection)) {
                      g_cancellable_cancel(cancellable);
                      return;
                  }
                  m_wake.wait_for(lock, std::chrono::milliseconds(100));
              }
          }) {}
    ~BusWatch() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

// Searches with unlocking, as the service prompts for a locked collection; a dismissed prompt leaves
// the items locked, which callers treat as "could not ask".
std::optional<ItemList> searchItems(SecretService* service, const QString& account, bool all,
                                    bool withSecrets) {
    const AttributeTexts texts{.account = account.toUtf8()};
    const Attributes attributes = attributesFor(texts);
    int flags = SECRET_SEARCH_UNLOCK;
    if (all)
        flags |= SECRET_SEARCH_ALL;
    if (withSecrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    const std::unique_ptr<GCancellable, ObjectDeleter> cancellable(g_cancellable_new());
    GError* rawError = nullptr;
    GList* items = nullptr;
    {
        const BusWatch watch(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), cancellable.get());
        items =
            secret_service_search_sync(service, itemSchema(), attributes.get(),
                                       static_cast<SecretSearchFlags>(flags), cancellable.get(), &rawError);
    }
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return std::nullopt;
    }
    return std::make_optional<ItemList>(items);
}

Value secretValueOf(const QByteArray& data) {
    // Bytes, not text: a random key may hold zero bytes, which the text calls would cut off.
    return Value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
}

} // namespace

namespace Keychain {

ReadResult readItem(const QString& account) {
    const Service service = connectToService();
    if (!service)
        return {ReadStatus::unavailable, {}};
    const std::optional<ItemList> items = searchItems(service.get(), account, false, true);
    if (!items)
        return {ReadStatus::unavailable, {}};
    GList* first = items->begin();
    if (first == nullptr)
        return {ReadStatus::notFound, {}};
    auto* item = static_cast<SecretItem*>(first->data);
    if (secret_item_get_locked(item))
        return {ReadStatus::unavailable, {}};
    const Value value(secret_item_get_secret(item));
    if (!value)
        return {ReadStatus::unavailable, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {ReadStatus::found, QByteArray(bytes, static_cast<qsizetype>(length))};
}

ReadAllResult readAllItems(const QString& account) {
    ReadAllResult result;
    const Service service = connectToService();
    if (!service)
        return result;
    const std::optional<ItemList> items = searchItems(service.get(), account, true, true);
    if (!items)
        return result;
    result.reachable = true;
    for (GList* entry = items->begin(); entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        const Value value(secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item));
        if (!value) {
            ++result.unreadable;
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        result.secrets.append(QByteArray(bytes, static_cast<qsizetype>(length)));
    }
    return result;
}

} // namespace Keychain

std::optional<QByteArray> keychainData(const QString& account) {
    Keychain::ReadResult result = Keychain::readItem(account);
    if (result.status != Keychain::ReadStatus::found)
        return std::nullopt;
    return std::move(result.data);
}

bool saveKeychainData(const QByteArray& data, const QString& account, bool thisDeviceOnly) {
    // The Secret Service has no accessibility classes: an item is readable whenever its collection
    // is unlocked, and it never leaves this machine by itself. Both choices therefore store alike.
    Q_UNUSED(thisDeviceOnly);

    const Service service = connectToService();
    if (!service)
        return false;
    const std::optional<ItemList> items = searchItems(service.get(), account, true, false);
    if (!items)
        return false;
    const Value value = secretValueOf(data);
    if (items->begin() != nullptr) {
        // Update every match, so whichever one a later read finds holds the new bytes.
        bool updated = true;
        for (GList* entry = items->begin(); entry != nullptr; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            if (secret_item_get_locked(item)) {
                updated = false;
                continue;
            }
            GError* rawError = nullptr;
            const gboolean ok = secret_item_set_secret_sync(item, value.get(), nullptr, &rawError);
            std::unique_ptr<GError, ErrorDeleter> error(rawError);
            updated = updated && ok && !error;
        }
        return updated;
    }

    const AttributeTexts texts{.account = account.toUtf8()};
    const Attributes attributes = attributesFor(texts);
    const QByteArray label = QByteArrayLiteral("Pellaro: ") + texts.account;
    GError* rawError = nullptr;
    const gboolean stored =
        secret_password_storev_binary_sync(itemSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                           label.constData(), value.get(), nullptr, &rawError);
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    return stored && !error;
}

bool saveKeychainString(const QString& string, const QString& account) {
    return saveKeychainData(string.toUtf8(), account, false);
}

bool deleteKeychainItem(const QString& account) {
    const AttributeTexts texts{.account = account.toUtf8()};
    const Attributes attributes = attributesFor(texts);
    GError* rawError = nullptr;
    // False without an error only means that nothing matched.
    secret_password_clearv_sync(itemSchema(), attributes.get(), nullptr, &rawError);
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    return !error;
}
