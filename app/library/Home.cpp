/*
 * Decides where one user's home folder lies and reads and writes the secret key and the contacts
 * file in it. The constructor resolves the folder from a HomeEnvironment and sets profileName only
 * when TESSARINE_HOME is non-empty. That one optional then chooses, in LoadKey, SaveKey and
 * KeyPlace, between the keyring and a key file. Key text passes through buffers that
 * sodium_memzero clears on every way out, a throw included. The write methods create the folders
 * they need just before their atomic write, so reading never creates anything.
 */
#include "app/library/Home.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "core/TessarineException.h"
#include "core/WhiteSpace.h"

#include <QString>
#include <cstdlib>
#include <pwd.h>
#include <sodium.h>
#include <stdexcept>
#include <unistd.h>

namespace Tessarine::Win::App {
namespace {

// A key file holds one line; anything near this size is not one.
constexpr size_t MaxKeyFileBytes = 64 * 1024;
// Far beyond any real address book, small enough to read whole.
constexpr size_t MaxContactsFileBytes = 16 * 1024 * 1024;

// The UTF-8 byte order mark, which an editor may put at the start of a key or contacts file.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Wipes text that held a secret key line on every way out of a scope.
class WipeOnExit {
public:
    // Keeps a reference, so the string must outlive the guard; the wipe covers the string's size
    // at destruction, not its spare capacity.
    explicit WipeOnExit(std::string& text) noexcept : text(text) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { sodium_memzero(text.data(), text.size()); }

private:
    std::string& text;
};

// Only a leading mark is removed. On text shorter than three bytes, substr gives the whole text,
// which cannot equal the mark, so short or empty text comes back unchanged.
std::string_view WithoutByteOrderMark(std::string_view text) {
    if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark)
        text.remove_prefix(ByteOrderMark.size());
    return text;
}

// An absolute, lexically normal path without a trailing separator, so that "/data/.alice/" and
// "/data/.alice" name one home.
std::filesystem::path FullPath(const std::filesystem::path& value,
                               const std::filesystem::path& currentFolder) {
    // lexically_normal resolves "." and ".." on the text alone, without following links; e.g.
    // "data/../.alice/" taken under "/home/u" becomes "/home/u/.alice/", whose empty last element
    // is then dropped below.
    std::filesystem::path full = (value.is_absolute() ? value : currentFolder / value).lexically_normal();
    // has_relative_path keeps the root "/" itself from being cut to its parent.
    if (!full.has_filename() && full.has_relative_path())
        full = full.parent_path();
    return full;
}

} // namespace

HomeEnvironment HomeEnvironment::OfProcess() {
    HomeEnvironment environment;
    if (const char* value = std::getenv("TESSARINE_HOME"))
        environment.tessarineHome = value;
    // An empty HOME counts as unset and falls through to the password database entry for the real
    // user id.
    if (const char* home = std::getenv("HOME"); home && *home) {
        environment.userFolder = home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        environment.userFolder = entry->pw_dir;
    } else {
        throw IoError("Your home folder could not be found: HOME is not set.");
    }
    std::error_code error;
    // The non-throwing overload, so that a failure becomes an IoError carrying the error code.
    environment.currentFolder = std::filesystem::current_path(error);
    if (error)
        throw IoError("The current folder could not be found (error " + std::to_string(error.value()) + ").",
                      error.value());
    return environment;
}

Home::Home(std::shared_ptr<SecretStore> secretStore, const HomeEnvironment& environment)
    : secretStore(std::move(secretStore)) {
    // Checked first, so every other method may use secretStore without a null check.
    if (!this->secretStore)
        throw std::invalid_argument("A home needs a secret store.");
    const std::optional<std::string>& value = environment.tessarineHome;
    // A value that trims to nothing falls back to "<user folder>/.tessarine", resolved like any
    // other path.
    if (!value || TrimWhiteSpace(*value).empty())
        folder = FullPath(environment.userFolder / ".tessarine", environment.currentFolder);
    else
        folder = FullPath(*value, environment.currentFolder);

    // Only an unset or empty variable makes the default home: one holding white space keeps the
    // default folder but, as a profile home, keeps its key in a file there.
    if (value && !value->empty()) {
        std::string name = folder.filename().string();
        // Leading dots are dropped, e.g. "/data/.alice" gives "alice". A name made only of dots,
        // or the empty filename of "/", makes find_first_not_of return npos, which is clamped to
        // the size, so the profile name is empty rather than a throw from substr.
        profileName = name.substr(std::min(name.find_first_not_of('.'), name.size()));
    }
}

// Gives none when TryReadRegularFile yields nothing; text that does not parse throws from
// KeyPair::Parse.
std::optional<KeyPair> Home::ReadKeyFile() const {
    std::optional<std::vector<uint8_t>> bytes =
        TryReadRegularFile(KeyFile(), MaxKeyFileBytes, FileAccess::OwnPrivate);
    if (!bytes)
        return std::nullopt;
    // Declared after bytes is known to hold a value and destroyed before it, so the raw file bytes
    // are zeroed whether Parse returns or throws.
    struct Wipe {
        std::vector<uint8_t>& bytes;
        ~Wipe() { sodium_memzero(bytes.data(), bytes.size()); }
    } wipe{*bytes};
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return KeyPair::Parse(WithoutByteOrderMark(text));
}

std::optional<KeyPair> Home::LoadKey() const {
    if (IsProfileHome())
        return ReadKeyFile();

    // A keyring entry wins; a key file that is also present is neither read nor removed.
    if (std::optional<std::string> stored = secretStore->Read(SecretKeyTarget)) {
        WipeOnExit wipe(*stored);
        return KeyPair::Parse(*stored);
    }
    std::optional<KeyPair> fromFile = ReadKeyFile();
    if (!fromFile)
        return std::nullopt;

    // The file goes only once the keyring demonstrably holds the same key: losing both copies
    // would lose every disk held under it.
    SaveKey(*fromFile);
    bool keptTheSameKey = false;
    if (std::optional<std::string> readBack = secretStore->Read(SecretKeyTarget)) {
        WipeOnExit wipe(*readBack);
        // A read-back that does not parse leaves keptTheSameKey false instead of escaping, so it
        // ends in the IoError below and the file is kept.
        try {
            // Only the public halves are compared; the secret halves are never compared directly.
            keptTheSameKey = KeyPair::Parse(*readBack).Public() == fromFile->Public();
        } catch (const TessarineException&) {
        }
    }
    if (!keptTheSameKey)
        throw IoError("Your key could not be moved into the keyring.");
    RemoveFile(KeyFile());
    return fromFile;
}

void Home::SaveKey(const KeyPair& key) const {
    // Holds the secret line; wiped on every exit, including a throw from Write or WriteAtomic.
    std::string line = key.SecretText();
    WipeOnExit wipeLine(line);
    if (!IsProfileHome()) {
        secretStore->Write(SecretKeyTarget, SecretKeyUserName, line);
        return;
    }
    std::string content;
    WipeOnExit wipeContent(content);
    content.reserve(line.size() + 1); // one allocation, so no unwiped copy is left behind
    // The file holds the line followed by one newline.
    content.append(line).push_back('\n');
    CreatePrivateFolder(folder, FolderLinks::Followed);
    WriteAtomic(KeyFile(), content, PrivateFileMode);
}

Contacts Home::LoadContacts() const {
    Contacts contacts;
    std::optional<std::vector<uint8_t>> bytes = TryReadRegularFile(ContactsFile(), MaxContactsFileBytes, FileAccess::InHome);
    if (!bytes)
        return contacts;
    // Damaged UTF-8 becomes replacement characters rather than costing the whole file.
    std::string text =
        QString::fromUtf8(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()))
            .toStdString();
    std::string_view rest = WithoutByteOrderMark(text);
    while (!rest.empty()) {
        // Lines may end in "\r\n", "\r" or "\n"; e.g. "a\tK1\r\nb\tK2" yields "a\tK1", then the
        // final line "b\tK2", which has no end.
        size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        if (end == std::string_view::npos)
            rest = {};
        else
            rest.remove_prefix(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));

        // The name is everything before the first TAB and may be empty; a later line with the same
        // name replaces the earlier one through insert_or_assign.
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            continue;
        if (std::optional<PublicKey> key = PublicKey::TryParse(line.substr(tab + 1)))
            contacts.insert_or_assign(std::string(line.substr(0, tab)), *key);
    }
    return contacts;
}

void Home::SaveContacts(const Contacts& contacts) const {
    std::string text;
    for (const auto& [name, key] : contacts)
        text += ContactLine(name, key) + "\r\n";
    CreatePrivateFolder(folder, FolderLinks::Followed);
    WriteAtomic(ContactsFile(), text);
}

std::string Home::ContactLine(const std::string& name, const PublicKey& key) {
    return name + '\t' + key.ToString();
}

std::string Home::KeyPlace() const {
    if (IsProfileHome())
        return KeyFile().string();
    // The name given here matches SecretKeyTarget, the entry SaveKey writes.
    return "your keyring on this computer, as \u201CTessarine secret key\u201D";
}

void Home::MarkKeyNoticed() const {
    MarkFlag(KeyNoticedFlag());
}
void Home::MarkFileTypeAsked() const {
    MarkFlag(FileTypeAskedFlag());
}
void Home::MarkWelcomed() const {
    MarkFlag(WelcomedFlag());
}

// A flag is an empty file whose presence alone is the mark; marking again only rewrites it.
void Home::MarkFlag(const std::filesystem::path& flag) const {
    CreatePrivateFolder(AppDir());
    WriteAtomic(flag, std::string_view());
}

} // namespace Tessarine::Win::App
