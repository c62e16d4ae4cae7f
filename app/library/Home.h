#pragma once
// One user's home folder: where it lies, what its files are called, where the secret key is kept,
// the flag files that remember first-run steps, and the contacts file. A Home holds only its paths
// and the keyring it was given, and creates nothing when made; each folder is created by the first
// write into it.

#include "app/library/Contacts.h"
#include "app/library/SecretStore.h"
#include "core/KeyPair.h"
#include "core/PublicKey.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Tessarine::Win::App {

// What the home's location depends on, so that it can be decided without touching the process's
// environment.
struct HomeEnvironment {
    std::optional<std::string> tessarineHome; // TESSARINE_HOME, none when unset
    std::filesystem::path userFolder;         // the user's own home folder
    std::filesystem::path currentFolder;      // against which a relative TESSARINE_HOME is taken

    // Reads TESSARINE_HOME, HOME (else the password database) and the current folder.
    static HomeEnvironment OfProcess();
};

class Home {
public:
    // The keyring entry of the default home's secret key.
    static constexpr const char* SecretKeyTarget = "Tessarine secret key";
    static constexpr const char* SecretKeyUserName = "Tessarine";

    // The store is where the default home keeps its key; a profile home never uses it.
    explicit Home(std::shared_ptr<SecretStore> secretStore,
                  const HomeEnvironment& environment = HomeEnvironment::OfProcess());

    const std::filesystem::path& Folder() const noexcept { return folder; }
    std::filesystem::path KeyFile() const { return folder / "key"; }
    std::filesystem::path ContactsFile() const { return folder / "contacts"; }
    std::filesystem::path AppDir() const { return folder / "app"; }
    std::filesystem::path KeyNoticedFlag() const { return AppDir() / "key-noticed"; }
    std::filesystem::path FileTypeAskedFlag() const { return AppDir() / "file-type-asked"; }
    std::filesystem::path WelcomedFlag() const { return AppDir() / "welcomed"; }

    // The profile's name for a profile home (possibly empty), none for the default home.
    const std::optional<std::string>& ProfileName() const noexcept { return profileName; }
    bool IsProfileHome() const noexcept { return profileName.has_value(); }

    // The user's key, or none when none is kept yet. A default home that finds no key in the
    // keyring but a key file moves the key into the keyring and removes the file, only once the
    // keyring gives the same key back. A key line that does not parse fails with the core's
    // bad-key error; a key file of another user, or a keyring that fails, with IoError.
    std::optional<KeyPair> LoadKey() const;
    // Keeps the key in the home's key place, replacing what was there.
    void SaveKey(const KeyPair& key) const;
    // For the user: where the secret key is kept.
    std::string KeyPlace() const;

    // The contacts file's entries; lines that are not a name, a TAB and a valid public key are
    // dropped. Empty when there is no file.
    Contacts LoadContacts() const;
    // Replaces the contacts file with every entry, in the map's order.
    void SaveContacts(const Contacts& contacts) const;
    // One line of the contacts file, without its line end. Nothing in the name is escaped.
    static std::string ContactLine(const std::string& name, const PublicKey& key);

    void MarkKeyNoticed() const;
    void MarkFileTypeAsked() const;
    void MarkWelcomed() const;

private:
    void MarkFlag(const std::filesystem::path& flag) const;
    std::optional<KeyPair> ReadKeyFile() const;

    std::shared_ptr<SecretStore> secretStore;
    std::filesystem::path folder;
    std::optional<std::string> profileName;
};

} // namespace Tessarine::Win::App
