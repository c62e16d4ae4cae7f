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

// The most recently stored item of the target, unlocked when the user agrees; none when the store
// has no such item.
SecretItem* FindItem(SecretService* service, const std::string& target, Operation operation,
                     ItemListPtr& holder) {
    AttributesPtr attributes = Attributes(target, nullptr);
    ErrorSlot error;
    // A writer has no use for the old secret, so only a reader loads it.
    auto flags = static_cast<SecretSearchFlags>(operation == Operation::Read
                                                    ? SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS
                                                    : SECRET_SEARCH_UNLOCK);
    GList* found =
        secret_service_search_sync(service, &Schema(), attributes.get(), flags, nullptr, error.Out());
    if (ErrorPtr failure = error.Take())
        Fail(operation, failure.get(), false);
    holder.reset(found);
    return found ? static_cast<SecretItem*>(found->data) : nullptr;
}

[[noreturn]] void FailLocked() {
    throw IoError(
        "The keyring is locked, so your key could not be read. Unlock it and start Tessarine again.");
}

enum class Lock { WasOpen, Opened, StillLocked };

// A keyring may hide the items of a locked collection, so an empty search there is not "no key"
// until the default collection has been unlocked (the service asks the user for its password).
Lock UnlockDefaultCollection(SecretService* service) {
    ErrorSlot error;
    CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, error.Out()));
    if (ErrorPtr failure = error.Take())
        Fail(Operation::Read, failure.get(), false);
    if (!collection || !secret_collection_get_locked(collection.get()))
        return Lock::WasOpen;
    GList objects = {collection.get(), nullptr, nullptr};
    ErrorSlot unlockError;
    int unlocked = secret_service_unlock_sync(service, &objects, nullptr, nullptr, unlockError.Out());
    if (ErrorPtr failure = unlockError.Take())
        Fail(Operation::Read, failure.get(), false);
    return unlocked > 0 ? Lock::Opened : Lock::StillLocked;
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
    ItemListPtr items;
    SecretItem* item = FindItem(service.get(), target, Operation::Read, items);
    if (!item) {
        switch (UnlockDefaultCollection(service.get())) {
        case Lock::WasOpen:
            return std::nullopt;
        case Lock::StillLocked:
            FailLocked();
        case Lock::Opened:
            item = FindItem(service.get(), target, Operation::Read, items);
            if (!item)
                return std::nullopt;
        }
    }
    if (secret_item_get_locked(item))
        FailLocked();
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
        ErrorSlot error;
        if (!secret_item_load_secret_sync(item, nullptr, error.Out()))
            Fail(Operation::Read, error.Take().get(), false);
        value.reset(secret_item_get_secret(item));
        if (!value)
            Fail(Operation::Read, nullptr, false);
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return DecodeUtf8(bytes, length);
}

void CredentialStore::Write(const std::string& target, const std::string& userName,
                            const std::string& secret) {
    ServicePtr service = ConnectService(Operation::Write);
    // libsecret copies the secret into its own memory, which it wipes when the value is released.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    AttributesPtr attributes = Attributes(target, &userName);
    ItemListPtr items;
    SecretItem* item = FindItem(service.get(), target, Operation::Write, items);
    ErrorSlot error;
    if (item) {
        // Replaced in place: removing the old item first would lose the key if the store then failed.
        if (secret_item_set_secret_sync(item, value.get(), nullptr, error.Out()))
            secret_item_set_attributes_sync(item, &Schema(), attributes.get(), nullptr, error.Out());
    } else {
        secret_service_store_sync(service.get(), &Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  target.c_str(), value.get(), nullptr, error.Out());
    }
    if (ErrorPtr failure = error.Take())
        Fail(Operation::Write, failure.get(), false);
}

} // namespace Tessarine::Win::Native
