#include "app/library/Home.h"

#include <cstdlib>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

#include "app/library/Files.h"
#include "app/library/IoError.h"

namespace Tessarine::Win::App {
namespace {

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

// An absolute, lexically normal path without a trailing separator, so that "/data/.alice/" and
// "/data/.alice" name one home.
std::filesystem::path FullPath(const std::filesystem::path& value, const std::filesystem::path& currentFolder) {
    std::filesystem::path full = (value.is_absolute() ? value : currentFolder / value).lexically_normal();
    if (!full.has_filename() && full.has_relative_path())
        full = full.parent_path();
    return full;
}

} // namespace

HomeEnvironment HomeEnvironment::OfProcess() {
    HomeEnvironment environment;
    if (const char* value = std::getenv("TESSARINE_HOME"))
        environment.tessarineHome = value;
    if (const char* home = std::getenv("HOME"); home && *home) {
        environment.userFolder = home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        environment.userFolder = entry->pw_dir;
    } else {
        throw IoError("Your home folder could not be found: HOME is not set.");
    }
    std::error_code error;
    environment.currentFolder = std::filesystem::current_path(error);
    if (error)
        throw IoError("The current folder could not be found (error " + std::to_string(error.value()) + ").",
                      error.value());
    return environment;
}

Home::Home(std::shared_ptr<SecretStore> secretStore, const HomeEnvironment& environment)
    : secretStore(std::move(secretStore)) {
    if (!this->secretStore)
        throw std::invalid_argument("A home needs a secret store.");
    const std::optional<std::string>& value = environment.tessarineHome;
    if (!value || IsBlank(*value))
        folder = FullPath(environment.userFolder / ".tessarine", environment.currentFolder);
    else
        folder = FullPath(*value, environment.currentFolder);

    // Only an unset or empty variable makes the default home: one holding white space keeps the
    // default folder but, as a profile home, keeps its key in a file there.
    if (value && !value->empty()) {
        std::string name = folder.filename().string();
        profileName = name.substr(std::min(name.find_first_not_of('.'), name.size()));
    }
}

std::string Home::KeyPlace() const {
    if (IsProfileHome())
        return KeyFile().string();
    return "your keyring on this computer, as \u201CTessarine secret key\u201D";
}

void Home::MarkKeyNoticed() const { MarkFlag(KeyNoticedFlag()); }
void Home::MarkFileTypeAsked() const { MarkFlag(FileTypeAskedFlag()); }
void Home::MarkWelcomed() const { MarkFlag(WelcomedFlag()); }

void Home::MarkFlag(const std::filesystem::path& flag) const {
    CreatePrivateFolder(AppDir());
    WriteAtomic(flag, std::string_view());
}

} // namespace Tessarine::Win::App
