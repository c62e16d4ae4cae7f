#pragma once
// The prompter that gnome-keyring asks for a keyring's password, played on a test bus: it owns the
// system prompter's name and answers every password prompt with the password it was given, sent back
// through the keyring's secret exchange (Diffie-Hellman over the 1536-bit IKE group, HKDF-SHA256,
// AES-128-CBC), as a person typing it into the real dialog would.

#include <atomic>
#include <gcrypt.h>
#include <gio/gio.h>
#include <string>
#include <thread>

namespace Tessarine::Win::Native::Testing {

class StandInPrompter {
public:
    StandInPrompter(const std::string& busAddress, std::string password);
    ~StandInPrompter();
    StandInPrompter(const StandInPrompter&) = delete;
    StandInPrompter& operator=(const StandInPrompter&) = delete;

    // True once the prompter owns its name on the bus.
    bool Ready() const { return ready; }
    int PasswordsGiven() const { return given; }

private:
    static void OnMethod(GDBusConnection* connection, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer self);
    void Ready(GDBusConnection* connection, const std::string& sender, const std::string& callback,
               const char* reply, const std::string& exchange);
    std::string Answer(const std::string& theirExchange);

    std::string password;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::atomic<bool> ready = false;
    std::atomic<int> given = 0;
    gcry_mpi_t mine = nullptr; // our private Diffie-Hellman value
    std::thread thread;
};

} // namespace Tessarine::Win::Native::Testing
