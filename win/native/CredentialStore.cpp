#include "win/native/CredentialStore.h"

#include "app/library/IoError.h"

#include <libsecret/secret.h>
#include <memory>
#include <sodium.h>
#include <utility>

namespace Tessarine::Win::Native {
namespace {

using App::IoError;

const SecretSchema& Schema() {
    static const SecretSchema schema = {
        "app.tessarine.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return schema;
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GHashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct GObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using ItemListPtr = std::unique_ptr<GList, GObjectListFree>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Collects a GError that a libsecret call sets through its last argument.
class ErrorSlot {
public:
    GError** Out() noexcept { return &error; }
    ErrorPtr Take() noexcept { return ErrorPtr(std::exchange(error, nullptr)); }
    ~ErrorSlot() {
        if (error)
            g_error_free(error);
    }

private:
    GError* error = nullptr;
};

enum class Operation { Read, Write };

bool MeansNoService(const GError& error) {
    return (error.domain == G_DBUS_ERROR &&
            (error.code == G_DBUS_ERROR_SERVICE_UNKNOWN || error.code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
             error.code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error.code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
             error.code == G_DBUS_ERROR_NO_SERVER || error.code == G_DBUS_ERROR_FILE_NOT_FOUND)) ||
           (error.domain == G_IO_ERROR &&
            (error.code == G_IO_ERROR_NOT_FOUND || error.code == G_IO_ERROR_CONNECTION_REFUSED ||
             error.code == G_IO_ERROR_TIMED_OUT || error.code == G_IO_ERROR_CONNECTION_CLOSED ||
             error.code == G_IO_ERROR_BROKEN_PIPE));
}

[[noreturn]] void Fail(Operation operation, const GError* error, bool reachingTheService) {
    int code = error ? error->code : 0;
    std::string message = operation == Operation::Read ? "The keyring could not be read (error "
                                                       : "The keyring could not keep the key (error ";
    message += std::to_string(code) + ").";
    if (reachingTheService || (error && MeansNoService(*error)))
        message += " No keyring service answered on this computer. To keep your key in a file instead, "
                   "set TESSARINE_HOME to a folder for Tessarine and start it again.";
    throw IoError(message, code);
}

ServicePtr ConnectService(Operation operation) {
    ErrorSlot error;
    ServicePtr service(secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
        nullptr, error.Out()));
    if (!service)
        Fail(operation, error.Take().get(), true);
    return service;
}

AttributesPtr Attributes(const std::string& target, const std::string* userName) {
    AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("target"), g_strdup(target.c_str()));
    if (userName)
        g_hash_table_insert(attributes.get(), g_strdup("user"), g_strdup(userName->c_str()));
    return attributes;
}

// Every item of the target in every collection, each unlocked when the user agrees.
ItemListPtr SearchItems(SecretService* service, const std::string& target, Operation operation, bool loadSecrets) {
    AttributesPtr attributes = Attributes(target, nullptr);
    ErrorSlot error;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* found =
        secret_service_search_sync(service, &Schema(), attributes.get(), flags, nullptr, error.Out());
    if (ErrorPtr failure = error.Take())
        Fail(operation, failure.get(), false);
    return ItemListPtr(found);
}

// The one item that counts when a store holds several for the target (another program, or a crash
// between storing and tidying up, may leave more): the one written last, and among items written in
// the same second the one with the first object path, so that every reader picks the same.
SecretItem* Chosen(GList* items) {
    SecretItem* chosen = nullptr;
    for (GList* at = items; at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        if (!chosen) {
            chosen = item;
            continue;
        }
        guint64 modified = secret_item_get_modified(item);
        guint64 chosenModified = secret_item_get_modified(chosen);
        if (modified > chosenModified ||
            (modified == chosenModified && g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)),
                                                     g_dbus_proxy_get_object_path(G_DBUS_PROXY(chosen))) < 0))
            chosen = item;
    }
    return chosen;
}

// The lock state as the service says it now. The proxy's cached property may date from before an
// unlock that a prompt has just finished.
bool LockedNow(SecretItem* item) {
    GDBusProxy* proxy = G_DBUS_PROXY(item);
    ErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Locked"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.Out());
    if (!reply)
        return secret_item_get_locked(item);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(value)
                                                                      : secret_item_get_locked(item);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

[[noreturn]] void FailLocked(Operation operation) {
    throw IoError(operation == Operation::Read
                      ? "The keyring is locked, so your key could not be read. Unlock it and start Tessarine again."
                      : "The keyring is locked, so your key could not be kept. Unlock it and try again.");
}

// Asks the service to unlock the item (the user is asked for the keyring's password) unless it is
// open already; an item that stays locked is the locked sentence.
void Unlock(SecretService* service, SecretItem* item, Operation operation) {
    if (!LockedNow(item))
        return;
    GList objects = {item, nullptr, nullptr};
    ErrorSlot error;
    secret_service_unlock_sync(service, &objects, nullptr, nullptr, error.Out());
    if (ErrorPtr failure = error.Take())
        Fail(operation, failure.get(), false);
    if (LockedNow(item))
        FailLocked(operation);
}

enum class Lock { WasOpen, Opened, StillLocked };

// A keyring may hide the items of a locked collection, so an empty search there is not "no key"
// until the default collection has been unlocked (the service asks the user for its password).
Lock UnlockDefaultCollection(SecretService* service, Operation operation) {
    ErrorSlot error;
    CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, error.Out()));
    if (ErrorPtr failure = error.Take())
        Fail(operation, failure.get(), false);
    if (!collection || !secret_collection_get_locked(collection.get()))
        return Lock::WasOpen;
    GList objects = {collection.get(), nullptr, nullptr};
    ErrorSlot unlockError;
    int unlocked = secret_service_unlock_sync(service, &objects, nullptr, nullptr, unlockError.Out());
    if (ErrorPtr failure = unlockError.Take())
        Fail(operation, failure.get(), false);
    return unlocked > 0 ? Lock::Opened : Lock::StillLocked;
}

// The secret of an item already unlocked; none when the service gives none.
ValuePtr SecretOf(SecretItem* item, Operation operation) {
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
        ErrorSlot error;
        if (!secret_item_load_secret_sync(item, nullptr, error.Out()))
            Fail(operation, error.Take().get(), false);
        value.reset(secret_item_get_secret(item));
    }
    return value;
}

std::string DecodeUtf8(const gchar* bytes, gsize length) {
    if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        return std::string(bytes, length);
    gchar* repaired = g_utf8_make_valid(bytes, static_cast<gssize>(length));
    std::string text(repaired);
    sodium_memzero(repaired, std::char_traits<char>::length(repaired));
    g_free(repaired);
    return text;
}

} // namespace

std::optional<std::string> CredentialStore::Read(const std::string& target) {
    ServicePtr service = ConnectService(Operation::Read);
    ItemListPtr items = SearchItems(service.get(), target, Operation::Read, true);
    SecretItem* item = Chosen(items.get());
    if (!item) {
        switch (UnlockDefaultCollection(service.get(), Operation::Read)) {
        case Lock::WasOpen:
            return std::nullopt;
        case Lock::StillLocked:
            FailLocked(Operation::Read);
        case Lock::Opened:
            items = SearchItems(service.get(), target, Operation::Read, true);
            item = Chosen(items.get());
            if (!item)
                return std::nullopt;
        }
    }
    Unlock(service.get(), item, Operation::Read);
    ValuePtr value = SecretOf(item, Operation::Read);
    if (!value)
        Fail(Operation::Read, nullptr, false);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return DecodeUtf8(bytes, length);
}

void CredentialStore::Write(const std::string& target, const std::string& userName,
                            const std::string& secret) {
    ServicePtr service = ConnectService(Operation::Write);
    // A locked collection may hide the item to replace; storing beside it would leave two.
    if (UnlockDefaultCollection(service.get(), Operation::Write) == Lock::StillLocked)
        FailLocked(Operation::Write);
    // libsecret copies the secret into its own memory, which it wipes when the value is released.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    AttributesPtr attributes = Attributes(target, &userName);
    ItemListPtr items = SearchItems(service.get(), target, Operation::Write, false);
    SecretItem* item = Chosen(items.get());
    ErrorSlot error;
    if (item) {
        Unlock(service.get(), item, Operation::Write);
        // Replaced in place: removing the old item first would lose the key if the store then failed.
        if (secret_item_set_secret_sync(item, value.get(), nullptr, error.Out()))
            secret_item_set_attributes_sync(item, &Schema(), attributes.get(), nullptr, error.Out());
    } else {
        secret_service_store_sync(service.get(), &Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  target.c_str(), value.get(), nullptr, error.Out());
    }
    if (ErrorPtr failure = error.Take())
        Fail(Operation::Write, failure.get(), false);

    // A key the keyring says it kept but does not give back would be lost at the next start, and a
    // new one made: only what reads back counts as written.
    ItemListPtr written = SearchItems(service.get(), target, Operation::Write, true);
    SecretItem* kept = Chosen(written.get());
    ValuePtr keptValue = kept && !LockedNow(kept) ? SecretOf(kept, Operation::Write) : nullptr;
    gsize length = 0;
    const gchar* bytes = keptValue ? secret_value_get(keptValue.get(), &length) : nullptr;
    if (!bytes || length != secret.size() || sodium_memcmp(bytes, secret.data(), secret.size()) != 0)
        Fail(Operation::Write, nullptr, false);
    // Only now that the key is safely kept may the others go; the chosen one is what every read finds.
    for (GList* at = written.get(); at; at = at->next) {
        if (at->data != kept)
            secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, nullptr);
    }
}

} // namespace Tessarine::Win::Native
