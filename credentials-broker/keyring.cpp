/*
 * Reads, writes and deletes an account's secret in the desktop's Secret Service through libsecret,
 * and turns each outcome into a status code. The public calls all go through with_unlock, which
 * searches for the account's items and hands them to a step. The step either answers, or lists
 * locked objects and returns nothing; those are then unlocked, and search and step run afresh,
 * once at most. An Attempt owns the proxies it found, so the raw pointers in its locked list hold
 * only as long as it lives. The libsecret calls are synchronous and block the calling thread.
 */
#include "keyring.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <libsecret/secret.h>

#include "status.hpp"

namespace sorvel::broker {
namespace {

// Drops one reference, so an Owned must be given a reference of its own and not a borrowed
// pointer.
template <class T>
struct GObjectRelease {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectRelease<T>>;

// GError, GHashTable and SecretValue are not GObjects, so each needs its own release function.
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
    // Any code in this domain counts, for example G_IO_ERROR_TIMED_OUT.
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
        // G_DBUS_ERROR_ACCESS_DENIED, for example, ends here and becomes keyring_failed in
        // status_of.
        default:
            return false;
    }
}

// Takes ownership of the error and frees it, so callers must not touch it afterwards. Null is
// allowed, for a call that failed without giving a reason.
std::int32_t status_of(GError* error) {
    std::unique_ptr<GError, ErrorRelease> owned(error);
    if (!error) return status::keyring_failed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return status::interaction_needed;
    return no_secret_service(*error) ? status::keyring_unavailable : status::keyring_failed;
}

// The table stores the pointers without copying or freeing the strings, so account must outlive
// it. The casts only satisfy GLib's untyped parameters.
std::unique_ptr<GHashTable, TableRelease> item_attributes(const std::string& account) {
    std::unique_ptr<GHashTable, TableRelease> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.data()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

// Items of every keyring that match, locked ones included.
struct Search {
    Owned<SecretService> service_proxy;
    std::vector<Owned<SecretItem>> items;
    // On any other status items is empty; success with no items means that nothing matched.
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
    // SECRET_SEARCH_ALL asks for every match instead of just one. Neither unlocking nor loading
    // secrets is requested, so the search itself raises no prompt and read_step loads the one
    // secret it needs.
    GList* found = secret_service_search_sync(result.service_proxy.get(), nullptr, attributes.get(),
                                              SECRET_SEARCH_ALL, nullptr, &error);
    // The list is also null when nothing matches, so only error tells a failure from an empty
    // result.
    if (error) {
        result.status = status_of(error);
        g_list_free_full(found, g_object_unref);
        return result;
    }
    // Each list entry's reference passes to an Owned. After that only the list cells may be freed;
    // g_list_free_full would drop the references twice.
    for (GList* at = found; at; at = at->next) result.items.emplace_back(static_cast<SecretItem*>(at->data));
    g_list_free(found);
    return result;
}

std::vector<GDBusProxy*> locked_items(const Search& found) {
    std::vector<GDBusProxy*> locked;
    for (const auto& item : found.items) {
        if (secret_item_get_locked(item.get())) locked.push_back(G_DBUS_PROXY(item.get()));
    }
    return locked;
}

// The length is passed explicitly, so data may contain zero bytes.
std::unique_ptr<SecretValue, ValueRelease> secret_of(const std::string& data) {
    return std::unique_ptr<SecretValue, ValueRelease>(
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
}

// One try of an operation: what it found, and what must be unlocked before
// it can go on (the items or the collection, kept alive here).
struct Attempt {
    Search found;
    Owned<SecretCollection> collection;
    std::vector<GDBusProxy*> locked;
};

// An operation's step: its answer, or nothing when `locked` must be unlocked first.
using Step = std::function<std::optional<KeyringAnswer>(Attempt&)>;

// The Secret Service unlocks with its own prompt; the call waits for the
// person to answer it. A dismissed prompt unlocks nothing.
std::int32_t unlock(Attempt& attempt) {
    GList* objects = nullptr;
    for (auto* object : attempt.locked) objects = g_list_append(objects, object);
    GList* unlocked = nullptr;
    GError* error = nullptr;
    const gint count = secret_service_unlock_sync(attempt.found.service_proxy.get(), objects, nullptr, &unlocked, &error);
    // The objects are borrowed from the attempt, so only the cells are freed, while the returned
    // list holds references of its own.
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (error) return status_of(error);
    // Unlocking some of the objects is enough for success. If one of two is still locked, the next
    // pass of with_unlock finds it and answers interaction_needed.
    return count > 0 ? status::success : status::user_cancelled;
}

// The second pass builds a new Attempt, because the items and their lock state may have changed
// while the prompt was open.
KeyringAnswer with_unlock(const std::string& account, const Step& step) {
    for (bool retried = false;; retried = true) {
        Attempt attempt{search(account), nullptr, {}};
        if (attempt.found.status != status::success) return {attempt.found.status, std::nullopt};
        if (auto answer = step(attempt)) return std::move(*answer);
        // Tested before unlock, so one operation asks for an unlock at most once.
        if (retried) return {status::interaction_needed, std::nullopt};
        if (const auto unlocked = unlock(attempt); unlocked != status::success) return {unlocked, std::nullopt};
    }
}

// The first unlocked item wins, even if others are locked, so a read asks for an unlock only when
// all matches are locked. It then names just the first of them.
std::optional<KeyringAnswer> read_step(Attempt& attempt) {
    if (attempt.found.items.empty()) return KeyringAnswer{status::item_not_found, std::nullopt};
    SecretItem* chosen = nullptr;
    for (const auto& item : attempt.found.items) {
        if (!secret_item_get_locked(item.get())) {
            chosen = item.get();
            break;
        }
    }
    if (!chosen) {
        attempt.locked = {G_DBUS_PROXY(attempt.found.items.front().get())};
        return std::nullopt;
    }
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(chosen, nullptr, &error)) return KeyringAnswer{status_of(error), std::nullopt};
    std::unique_ptr<SecretValue, ValueRelease> value(secret_item_get_secret(chosen));
    if (!value) return KeyringAnswer{status::invalid_item, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!bytes || length > maximum_data) return KeyringAnswer{status::invalid_item, std::nullopt};
    // The bytes belong to value, so they are copied into the answer before value is released. The
    // length is kept, zero bytes included.
    return KeyringAnswer{status::success, std::string(bytes, length)};
}

// All matches must be unlocked before the first is changed, since each gets the new data.
// Otherwise a later read, which takes the first unlocked item, could return an old value from a
// duplicate.
std::optional<KeyringAnswer> write_step(Attempt& attempt, const std::string& account, const std::string& data) {
    attempt.locked = locked_items(attempt.found);
    if (!attempt.locked.empty()) return std::nullopt;
    auto value = secret_of(data);
    GError* error = nullptr;
    if (!attempt.found.items.empty()) {
        for (const auto& item : attempt.found.items) {
            if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, &error)) {
                return KeyringAnswer{status_of(error), std::nullopt};
            }
        }
        return KeyringAnswer{status::success, std::nullopt};
    }
    attempt.collection.reset(secret_collection_for_alias_sync(attempt.found.service_proxy.get(), SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) return KeyringAnswer{status_of(error), std::nullopt};
    // Null without an error means that no collection carries the default alias.
    if (!attempt.collection) return KeyringAnswer{status::no_default_keyring, std::nullopt};
    if (secret_collection_get_locked(attempt.collection.get())) {
        // A new item needs an unlocked collection. After the unlock the step starts over from a
        // fresh search and comes back here if there is still no item.
        attempt.locked = {G_DBUS_PROXY(attempt.collection.get())};
        return std::nullopt;
    }
    auto attributes = item_attributes(account);
    // The label is what keyring managers show; the service name, as on other
    // platforms' keychains for items without a label.
    Owned<SecretItem> created(secret_item_create_sync(attempt.collection.get(), nullptr, attributes.get(), service.data(),
                                                      value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    if (!created) return KeyringAnswer{status_of(error), std::nullopt};
    return KeyringAnswer{status::success, std::nullopt};
}

// As with writing, nothing is deleted until every match is unlocked. No match at all counts as
// success, so deleting twice gives the same answer.
std::optional<KeyringAnswer> delete_step(Attempt& attempt) {
    attempt.locked = locked_items(attempt.found);
    if (!attempt.locked.empty()) return std::nullopt;
    for (const auto& item : attempt.found.items) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(item.get(), nullptr, &error)) return KeyringAnswer{status_of(error), std::nullopt};
    }
    return KeyringAnswer{status::success, std::nullopt};
}

}  // namespace

KeyringAnswer keyring_read(const std::string& account) { return with_unlock(account, read_step); }

KeyringAnswer keyring_write(const std::string& account, const std::string& data) {
    // A Step receives only the Attempt, so the lambda brings account and data along. Capturing by
    // reference works because with_unlock runs the step before it returns.
    return with_unlock(account, [&](Attempt& attempt) { return write_step(attempt, account, data); });
}

KeyringAnswer keyring_delete(const std::string& account) { return with_unlock(account, delete_step); }

}  // namespace sorvel::broker
