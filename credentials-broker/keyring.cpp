#include "keyring.hpp"

#include <cstdlib>
#include <memory>
#include <vector>

#include <libsecret/secret.h>

#include "status.hpp"

namespace sorvel::broker {
namespace {

template <class T>
struct GObjectRelease {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectRelease<T>>;

struct ErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
struct TableRelease {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueRelease {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Nobody answers for the Secret Service: the bus cannot be reached, or no program owns (or can be started for)
// its name. Anything else is the service's own answer.
bool no_secret_service(const GError& error) {
    if (error.domain == G_IO_ERROR) return true;
    if (error.domain != G_DBUS_ERROR) return false;
    switch (error.code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

std::int32_t status_of(GError* error) {
    std::unique_ptr<GError, ErrorRelease> owned(error);
    if (!error) return status::keyring_failed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return status::interaction_needed;
    return no_secret_service(*error) ? status::keyring_unavailable : status::keyring_failed;
}

std::unique_ptr<GHashTable, TableRelease> item_attributes(const std::string& account) {
    std::unique_ptr<GHashTable, TableRelease> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.data()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

// Items of every keyring that match; locked ones are returned, not unlocked.
struct Search {
    Owned<SecretService> service_proxy;
    std::vector<Owned<SecretItem>> items;
    std::int32_t status = status::success;
};

Search search(const std::string& account) {
    Search result;
    // Without an address GLib would try to launch a bus of its own.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
        result.status = status::keyring_unavailable;
        return result;
    }
    GError* error = nullptr;
    result.service_proxy.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!result.service_proxy) {
        result.status = status_of(error);
        return result;
    }
    auto attributes = item_attributes(account);
    GList* found = secret_service_search_sync(result.service_proxy.get(), nullptr, attributes.get(),
                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error) {
        result.status = status_of(error);
        g_list_free_full(found, g_object_unref);
        return result;
    }
    for (GList* at = found; at; at = at->next) result.items.emplace_back(static_cast<SecretItem*>(at->data));
    g_list_free(found);
    return result;
}

bool any_locked(const Search& found) {
    for (const auto& item : found.items) {
        if (secret_item_get_locked(item.get())) return true;
    }
    return false;
}

std::unique_ptr<SecretValue, ValueRelease> secret_of(const std::string& data) {
    return std::unique_ptr<SecretValue, ValueRelease>(
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
}

}  // namespace

KeyringAnswer keyring_read(const std::string& account) {
    auto found = search(account);
    if (found.status != status::success) return {found.status, std::nullopt};
    SecretItem* chosen = nullptr;
    for (const auto& item : found.items) {
        if (!secret_item_get_locked(item.get())) {
            chosen = item.get();
            break;
        }
    }
    if (!chosen) return {found.items.empty() ? status::item_not_found : status::interaction_needed, std::nullopt};
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(chosen, nullptr, &error)) return {status_of(error), std::nullopt};
    std::unique_ptr<SecretValue, ValueRelease> value(secret_item_get_secret(chosen));
    if (!value) return {status::invalid_item, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!bytes || length > maximum_data) return {status::invalid_item, std::nullopt};
    return {status::success, std::string(bytes, length)};
}

KeyringAnswer keyring_write(const std::string& account, const std::string& data) {
    auto found = search(account);
    if (found.status != status::success) return {found.status, std::nullopt};
    if (any_locked(found)) return {status::interaction_needed, std::nullopt};
    auto value = secret_of(data);
    GError* error = nullptr;
    if (!found.items.empty()) {
        for (const auto& item : found.items) {
            if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, &error)) {
                return {status_of(error), std::nullopt};
            }
        }
        return {status::success, std::nullopt};
    }
    Owned<SecretCollection> collection(secret_collection_for_alias_sync(
        found.service_proxy.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) return {status_of(error), std::nullopt};
    if (!collection) return {status::no_default_keyring, std::nullopt};
    if (secret_collection_get_locked(collection.get())) return {status::interaction_needed, std::nullopt};
    auto attributes = item_attributes(account);
    // The label is what keyring managers show; the service name, as on other
    // platforms' keychains for items without a label.
    Owned<SecretItem> created(secret_item_create_sync(collection.get(), nullptr, attributes.get(), service.data(),
                                                      value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    if (!created) return {status_of(error), std::nullopt};
    return {status::success, std::nullopt};
}

KeyringAnswer keyring_delete(const std::string& account) {
    auto found = search(account);
    if (found.status != status::success) return {found.status, std::nullopt};
    if (any_locked(found)) return {status::interaction_needed, std::nullopt};
    for (const auto& item : found.items) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(item.get(), nullptr, &error)) return {status_of(error), std::nullopt};
    }
    return {status::success, std::nullopt};
}

}  // namespace sorvel::broker
