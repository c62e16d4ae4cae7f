/*
 * Plays the keyring's system prompter on a private D-Bus connection, run by its own GLib loop
 * thread. The constructor starts that thread, which connects, registers the prompter object,
 * requests the bus name and runs the loop until the destructor stops it. Incoming calls reach
 * OnMethod, which replies at once and then calls back the keyring's callback object through Ready.
 * Ready sends a fresh public value when it has no answer to send, and Answer encrypts the password
 * with a key derived from that value's private half. That private half is kept in `mine`, so
 * Answer relies on Ready having sent a public value first.
 */
#include "win/native/StandInPrompter.h"

#include <gcrypt.h>
#include <sodium.h>
#include <stdexcept>
#include <vector>

namespace Tessarine::Win::Native::Testing {
namespace {

// Declares the three methods of the prompter interface whose calls OnMethod handles; every method
// takes the callback object path as its first argument.
constexpr const char* Introspection = R"(<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/><arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/><arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>)";

// RFC 3526, group 5.
constexpr const char* Prime1536 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A"
    "431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F2411"
    "7C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED5"
    "29077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF";

// The first print, with no buffer, only reports the byte count needed; the second fills a buffer
// of that size. The resize keeps just the bytes actually written.
std::vector<uint8_t> Unsigned(gcry_mpi_t value) {
    size_t length = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, value);
    std::vector<uint8_t> bytes(length);
    gcry_mpi_print(GCRYMPI_FMT_USG, bytes.data(), bytes.size(), &length, value);
    bytes.resize(length);
    return bytes;
}

// g_base64_encode returns a GLib allocation, so it is copied into a std::string and freed here.
std::string Base64(const std::vector<uint8_t>& bytes) {
    gchar* text = g_base64_encode(bytes.data(), bytes.size());
    std::string result(text);
    g_free(text);
    return result;
}

// HKDF-SHA256 without salt or info, 16 bytes: one HMAC block is enough.
std::vector<uint8_t> TransportKey(const std::vector<uint8_t>& shared) {
    // HMAC keyed with hash-length zero bytes is HKDF's extract step when no salt is given.
    uint8_t zeros[crypto_auth_hmacsha256_BYTES] = {};
    uint8_t pseudoRandom[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, zeros, sizeof zeros);
    crypto_auth_hmacsha256_update(&state, shared.data(), shared.size());
    crypto_auth_hmacsha256_final(&state, pseudoRandom);
    // The expand step with empty info is a single HMAC over the counter byte 1, and its first 16
    // bytes are the AES-128 key.
    const uint8_t counter = 1;
    uint8_t block[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_init(&state, pseudoRandom, sizeof pseudoRandom);
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block);
    return std::vector<uint8_t>(block, block + 16);
}

} // namespace

StandInPrompter::StandInPrompter(const std::string& busAddress, std::string password) : password(std::move(password)) {
    // libgcrypt has to be initialised through this call before any other gcry function is used.
    gcry_check_version(nullptr);
    context = g_main_context_new();
    loop = g_main_loop_new(context, false);
    // busAddress is captured by value because the reference passed to the constructor may be gone
    // by the time the thread uses it.
    thread = std::thread([this, busAddress] {
        // Making the context the thread default means the connection created below dispatches its
        // method calls into this thread's loop.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(Introspection, nullptr);
            // Only the method-call slot is filled. The table is static so that it outlives the
            // registration, and `this` is passed back to OnMethod as `self`.
            static const GDBusInterfaceVTable table = {&StandInPrompter::OnMethod, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so a call that arrives as
            // soon as the name is owned finds it.
            g_dbus_connection_register_object(connection, "/org/gnome/keyring/Prompter", node->interfaces[0],
                                              &table, this, nullptr, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            // Ready() reports true once RequestName has returned any reply. If the connection
            // fails, the thread ends without running the loop and Ready() stays false.
            if (owned) {
                g_variant_unref(owned);
                ready = true;
            }
            // Blocks until the destructor queues a quit into this context.
            g_main_loop_run(loop);
            g_dbus_node_info_unref(node);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        } else {
            g_error_free(error);
        }
        g_main_context_pop_thread_default(context);
    });
}

StandInPrompter::~StandInPrompter() {
    // The quit is queued into the prompter's own context so that it runs on the loop thread. The
    // thread is joined before the loop and context are released, because it uses both until it
    // returns.
    g_main_context_invoke(context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

void StandInPrompter::OnMethod(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer self) {
    auto* prompter = static_cast<StandInPrompter*>(self);
    const gchar* callback = nullptr;
    // The callback path is copied into a std::string because it is needed after the method has
    // been replied to.
    g_variant_get_child(parameters, 0, "&o", &callback);
    const std::string callbackPath = callback;
    // The method call itself gets an empty reply straight away. The prompter's real answer goes
    // later, as a call to the keyring's callback object.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string method_ = method;
    if (method_ == "BeginPrompting") {
        // The keyring waits to hear that the prompter is ready, with the prompter's half of the exchange.
        prompter->Ready(connection, sender, callbackPath, "", "");
    } else if (method_ == "PerformPrompt") {
        const gchar* type = nullptr;
        const gchar* exchange = nullptr;
        g_variant_get_child(parameters, 1, "&s", &type);
        g_variant_get_child(parameters, 3, "&s", &exchange);
        // Only a prompt of type "password" gets the encrypted password. Any other type is accepted
        // with "yes" and an empty exchange, so Ready sends a fresh public value.
        if (std::string(type) == "password") {
            prompter->Ready(connection, sender, callbackPath, "yes", prompter->Answer(exchange));
            // Counted after the answer is sent. The counter is atomic because the test thread
            // reads it through PasswordsGiven while this runs on the loop thread.
            ++prompter->given;
        } else {
            prompter->Ready(connection, sender, callbackPath, "yes", "");
        }
    } else if (method_ == "StopPrompting") {
        // PromptDone carries no arguments, and no reply is awaited.
        g_dbus_connection_call(connection, sender, callbackPath.c_str(),
                               "org.gnome.keyring.internal.Prompter.Callback", "PromptDone", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
}

// Sends PromptReady with the given reply, an empty property dictionary and the exchange text. An
// empty exchange is replaced by a new key pair's public half. The call is fire-and-forget, with no
// result callback.
void StandInPrompter::Ready(GDBusConnection* connection, const std::string& sender, const std::string& callback,
                            const char* reply, const std::string& exchange) {
    std::string sent = exchange;
    if (sent.empty()) {
        // Our half for the keyring to answer: a public value it will mix with its own.
        gcry_mpi_t prime = nullptr;
        gcry_mpi_scan(&prime, GCRYMPI_FMT_HEX, Prime1536, 0, nullptr);
        // A 256-bit random secret is held in secure memory. Its public value is 2 raised to the
        // secret, modulo the prime.
        gcry_mpi_t secret = gcry_mpi_snew(256);
        gcry_mpi_randomize(secret, 256, GCRY_STRONG_RANDOM);
        gcry_mpi_t generator = gcry_mpi_set_ui(nullptr, 2);
        gcry_mpi_t publicValue = gcry_mpi_new(1536);
        gcry_mpi_powm(publicValue, generator, secret, prime);
        sent = "[sx-aes-1]\npublic=" + Base64(Unsigned(publicValue)) + "\n";
        // Each new secret replaces and releases the previous one, so Answer always pairs with the
        // most recently sent public value.
        gcry_mpi_release(mine);
        mine = secret;
        gcry_mpi_release(generator);
        gcry_mpi_release(publicValue);
        gcry_mpi_release(prime);
    }
    g_dbus_connection_call(connection, sender.c_str(), callback.c_str(), "org.gnome.keyring.internal.Prompter.Callback",
                           "PromptReady", g_variant_new("(sa{sv}s)", reply, nullptr, sent.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Reads the keyring's public value from the exchange's "sx-aes-1" group. From it and `mine` it
// derives the shared key, encrypts the password with AES-128-CBC under a random IV, and returns
// our public value, the ciphertext and the IV in the same key-file form.
std::string StandInPrompter::Answer(const std::string& theirExchange) {
    GKeyFile* file = g_key_file_new();
    g_key_file_load_from_data(file, theirExchange.c_str(), theirExchange.size(), G_KEY_FILE_NONE, nullptr);
    gchar* theirText = g_key_file_get_value(file, "sx-aes-1", "public", nullptr);
    g_key_file_free(file);
    // With no public value, an empty string is returned. Ready then treats it as no answer and
    // sends a fresh public value instead of a password.
    if (!theirText)
        return {};
    gsize theirLength = 0;
    guchar* theirs = g_base64_decode(theirText, &theirLength);
    g_free(theirText);

    gcry_mpi_t prime = nullptr;
    gcry_mpi_scan(&prime, GCRYMPI_FMT_HEX, Prime1536, 0, nullptr);
    gcry_mpi_t peer = nullptr;
    gcry_mpi_scan(&peer, GCRYMPI_FMT_USG, theirs, theirLength, nullptr);
    g_free(theirs);
    gcry_mpi_t shared = gcry_mpi_snew(1536);
    gcry_mpi_powm(shared, peer, mine, prime);
    // The shared value as the keyring writes it: its unsigned bytes, padded to the prime's length.
    std::vector<uint8_t> sharedBytes = Unsigned(shared);
    // The shared value is less than the prime, so it never needs more than 192 bytes. For example,
    // if it prints as 190 bytes, two zero bytes are put in front.
    sharedBytes.insert(sharedBytes.begin(), 192 - sharedBytes.size(), 0);
    const std::vector<uint8_t> key = TransportKey(sharedBytes);

    std::vector<uint8_t> plain(password.begin(), password.end());
    // Padding always adds 1 to 16 bytes, each holding the pad length. A 5-byte password gets 11
    // bytes of value 11, making 16 in all. A 16-byte password gets a whole extra block of 16s,
    // making 32.
    const size_t pad = 16 - plain.size() % 16;
    plain.insert(plain.end(), pad, static_cast<uint8_t>(pad));
    std::vector<uint8_t> iv(16);
    // A fresh IV is drawn for each answer and sent alongside the ciphertext.
    gcry_randomize(iv.data(), iv.size(), GCRY_STRONG_RANDOM);
    std::vector<uint8_t> cipher(plain.size());
    gcry_cipher_hd_t handle = nullptr;
    gcry_cipher_open(&handle, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 0);
    gcry_cipher_setkey(handle, key.data(), key.size());
    gcry_cipher_setiv(handle, iv.data(), iv.size());
    gcry_cipher_encrypt(handle, cipher.data(), cipher.size(), plain.data(), plain.size());
    gcry_cipher_close(handle);

    gcry_mpi_t generator = gcry_mpi_set_ui(nullptr, 2);
    gcry_mpi_t publicValue = gcry_mpi_new(1536);
    // Our public value is recomputed from `mine` and sent again, so the keyring can derive the
    // same shared key from this answer alone.
    gcry_mpi_powm(publicValue, generator, mine, prime);
    const std::string answer = "[sx-aes-1]\npublic=" + Base64(Unsigned(publicValue)) + "\nsecret=" + Base64(cipher) +
                               "\niv=" + Base64(iv) + "\n";
    for (gcry_mpi_t value : {prime, peer, shared, generator, publicValue})
        gcry_mpi_release(value);
    return answer;
}

} // namespace Tessarine::Win::Native::Testing
